/*
 * Reads the two stored dock tile arrays and turns each application tile into a candidate, keeping
 * persistent tiles ahead of recent ones. dockApps fetches both values, candidates accepts or
 * rejects each array as a whole, parseTile filters a single tile, and fileURL extracts its URL. A
 * value of the wrong type yields fewer candidates, never an error.
 */
#include "MacHostPlatform/Apps/DockPreferencesAppSource.hpp"

#include <algorithm>

#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

// An application entry is a desktop file, as an application bundle is elsewhere.
constexpr std::string_view applicationExtension = "desktop";

// On a value that is not an object, nlohmann's find yields end(), so the answer is null rather
// than an exception.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A value of another type counts as absent, so a numeric label is dropped rather than converted.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

DockPreferencesAppSource::DockPreferencesAppSource(std::shared_ptr<DockPreferences> preferences)
    : preferences_(std::move(preferences)) {}

asio::awaitable<std::vector<DockAppCandidate>> DockPreferencesAppSource::dockApps() {
  auto persistentTiles = co_await preferences_->copyAppValue("persistent-apps");
  auto recentTiles = co_await preferences_->copyAppValue("recent-apps");
  auto result = candidates(persistentTiles);
  auto recent = candidates(recentTiles);
  result.insert(result.end(), recent.begin(), recent.end());
  co_return result;
}

std::vector<DockAppCandidate> DockPreferencesAppSource::candidates(const std::optional<nlohmann::json>& tiles) {
  // A missing key or a non-array value contributes nothing.
  if (!tiles || !tiles->is_array()) return {};
  // For example, [tileA, 5] yields no candidates at all, not just tileA.
  if (!std::all_of(tiles->begin(), tiles->end(), [](const nlohmann::json& tile) { return tile.is_object(); })) {
    return {};
  }
  std::vector<DockAppCandidate> result;
  for (const auto& tile : *tiles) {
    if (auto candidate = parseTile(tile)) result.push_back(std::move(*candidate));
  }
  return result;
}

std::optional<DockAppCandidate> DockPreferencesAppSource::parseTile(const nlohmann::json& tile) {
  // A missing "tile-type" gives nullopt, which differs from "file-tile", so that tile is dropped
  // too.
  if (textMember(tile, "tile-type") != "file-tile") return std::nullopt;
  const auto* tileData = member(tile, "tile-data");
  if (tileData == nullptr || !tileData->is_object()) return std::nullopt;
  DockAppCandidate candidate{
      .bundleIdentifier = nonBlankTrimmed(textMember(*tileData, "bundle-identifier")),
      .displayName = nonBlankTrimmed(textMember(*tileData, "file-label")),
      .url = fileURL(*tileData),
  };
  if (!candidate.bundleIdentifier && (!candidate.url || candidate.url->pathExtension() != applicationExtension)) {
    return std::nullopt;
  }
  return candidate;
}

std::optional<FileURL> DockPreferencesAppSource::fileURL(const nlohmann::json& tileData) {
  const auto* fileData = member(tileData, "file-data");
  if (fileData == nullptr || !fileData->is_object()) return std::nullopt;
  auto text = nonBlankTrimmed(textMember(*fileData, "_CFURLString"));
  if (!text) return std::nullopt;
  // A string that does not parse as a local file URL leaves the candidate without a URL.
  return FileURL::parse(*text);
}

}  // namespace vemora
