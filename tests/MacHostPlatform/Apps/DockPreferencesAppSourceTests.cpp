/*
 * Checks that the dock source turns application tiles from two preference keys, kept apps first
 * and then recent ones, into candidates made of an identifier, a label and an entry-file URL. Each
 * case fills a fresh map-backed preference store, builds a source over it and runs dockApps to its
 * end on a private io_context.
 */
#include "MacHostPlatform/Apps/DockPreferencesAppSource.hpp"

#include <gtest/gtest.h>

#include <map>

#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"

namespace vemora {
namespace {

using nlohmann::json;
using test::entryURL;

// Answers from an in-memory map, and a missing key yields nullopt, as if the preference had never
// been set.
class StoredPreferences : public DockPreferences {
 public:
  std::map<std::string, json> values;
  asio::awaitable<std::optional<json>> copyAppValue(std::string key) override {
    auto found = values.find(key);
    if (found == values.end()) co_return std::nullopt;
    co_return found->second;
  }
};

// The type defaults to a file tile, so cases only vary it when they test type handling.
json tile(json tileData, json type = "file-tile") { return {{"tile-type", type}, {"tile-data", tileData}}; }

// Wraps a URL string in the file-data object, the shape from which the source reads the entry URL.
json fileData(const std::string& url) { return {{"_CFURLString", url}, {"_CFURLStringType", 15}}; }

// The same Mail tile is reused across cases, and its expected candidate keeps the identifier, the
// label and the decoded file URL.
TEST(DockPreferencesAppSource, ReadsApplicationTilesKeptFirstThenRecent) {
  const json mail = tile({{"bundle-identifier", "org.example.Mail.desktop"},
                          {"file-label", "Mail"},
                          {"file-data", fileData("file:///usr/share/applications/org.example.Mail.desktop")}});
  struct Case {
    const char* name;
    std::optional<json> persistent;
    std::optional<json> recent;
    std::vector<DockAppCandidate> expected;
  };
  const DockAppCandidate mailCandidate{"org.example.Mail.desktop", "Mail",
                                       entryURL("/usr/share/applications/org.example.Mail.desktop")};
  // Cases cover these rules: duplicates across the two keys are not merged, a kept list stored as
  // an object is ignored while recent apps are still read, and a single non-object element drops
  // its whole key. Wrong, missing or numeric tile types and non-object tile data skip only that
  // tile. Blank texts become absent, and a non-file URL drops the URL but keeps the identifier.
  // Without an identifier, only a trimmed file URL ending in the lowercase extension counts.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, {}},
      {"kept and recent, both listed", json::array({mail}), json::array({mail}), {mailCandidate, mailCandidate}},
      {"kept stored as an object", json{{"a", mail}}, json::array({mail}), {mailCandidate}},
      {"one element not an object drops the key", json::array({mail, "text"}), std::nullopt, {}},
      {"other tile types and malformed tiles are skipped",
       json::array({tile({{"bundle-identifier", "folder"}}, "directory-tile"),
                    json{{"tile-data", {{"bundle-identifier", "untyped"}}}},
                    tile({{"bundle-identifier", "typed as number"}}, 3), tile("not an object"), mail}),
       std::nullopt,
       {mailCandidate}},
      {"texts trimmed, blank ones absent",
       json::array({tile({{"bundle-identifier", " \t org.example.Notes.desktop\n"}, {"file-label", "\u00a0 "}})}),
       std::nullopt,
       {{"org.example.Notes.desktop", std::nullopt, std::nullopt}}},
      {"an identifier with a URL that is not a file URL",
       json::array({tile({{"bundle-identifier", "org.example.Web.desktop"},
                          {"file-data", fileData("https://example.org/a.desktop")}})}),
       std::nullopt,
       {{"org.example.Web.desktop", std::nullopt, std::nullopt}}},
      {"without identifier only an entry file counts",
       json::array({tile({{"file-data", fileData("  file:///opt/Paint.desktop/ \n")}}),
                    tile({{"file-data", fileData("file:///opt/Paint.DESKTOP")}}),
                    tile({{"file-data", fileData("file:///opt/paint.sh")}}), tile({{"file-label", "No URL"}})}),
       std::nullopt,
       {{std::nullopt, std::nullopt, entryURL("/opt/Paint.desktop")}}},
  };
  // A fresh store and source for each case keep values from one case out of the next.
  for (const auto& c : cases) {
    auto preferences = std::make_shared<StoredPreferences>();
    if (c.persistent) preferences->values["persistent-apps"] = *c.persistent;
    if (c.recent) preferences->values["recent-apps"] = *c.recent;
    DockPreferencesAppSource source(preferences);
    EXPECT_EQ(test::runAwaitable(source.dockApps()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vemora
