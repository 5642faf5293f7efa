/*
 * Checks how local file URLs are parsed and printed, how Unicode whitespace is trimmed, and how
 * running-app snapshots and catalog entries give identity keys, display names and control-target
 * diagnostics. Each test builds plain values directly and compares the results with fixed strings,
 * with no fakes and no asynchronous work.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MacHostPlatform/Apps/CatalogApp.hpp"
#include "MacHostPlatform/Apps/FileURL.hpp"
#include "MacHostPlatform/Apps/MacAppControlTarget.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {
namespace {

using ::testing::ElementsAre;

// Accepted here: any case of the scheme, a "localhost" host, a trailing slash, and a query or
// fragment, which are dropped; percent escapes become raw bytes. Rejected: another host, another
// scheme, a bare or relative path, an unescaped space, a malformed or cut-off escape, and an
// escape that decodes to a NUL byte.
TEST(FileURL, ParsesOnlyLocalFileURLs) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file:///usr/share/applications/a.desktop", "/usr/share/applications/a.desktop"},
      {"FILE://localhost/opt/My%20App.desktop/", "/opt/My App.desktop"},
      {"file:/opt/x.desktop?query#fragment", "/opt/x.desktop"},
      {"file:///caf%C3%A9.desktop", "/caf\xc3\xa9.desktop"},
      {"file://server/opt/x.desktop", std::nullopt},
      {"https://example.org/x.desktop", std::nullopt},
      {"/opt/x.desktop", std::nullopt},
      {"file:relative.desktop", std::nullopt},
      {"file:///a b.desktop", std::nullopt},
      {"file:///a%2.desktop", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///nul%00.desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = FileURL::parse(c.text);
    // A failed parse is turned into nullopt so that both outcomes are checked by one expectation,
    // and the streamed text names the failing case.
    EXPECT_EQ(url ? std::optional(url->path()) : std::nullopt, c.path) << c.text;
  }
  // fromPath escapes the space and the non-ASCII bytes, and parsing that text again must give an
  // equal URL, so the two directions agree.
  auto spaced = *FileURL::fromPath("/opt/My App/caf\xc3\xa9.desktop");
  EXPECT_EQ(spaced.absoluteString(), "file:///opt/My%20App/caf%C3%A9.desktop");
  EXPECT_EQ(FileURL::parse(spaced.absoluteString()), spaced);
  EXPECT_EQ(spaced.pathExtension(), "desktop");
  EXPECT_EQ(FileURL::fromPath("/a/org.example.Calc.desktop")->lastPathComponentDeletingExtension(), "org.example.Calc");
  // A name that is only a dot and an extension counts as having no extension.
  EXPECT_EQ(FileURL::fromPath("/a/.desktop")->pathExtension(), "");
}

TEST(TextTrimming, RemovesSpacesAndLineBreaksAtBothEnds) {
  // Trimming covers ASCII whitespace as well as the Unicode line, paragraph, no-break, ideographic
  // and em spaces, while the double space inside the name is kept.
  EXPECT_EQ(trimmed(" \t\n\r\v\f\u0085\u2028\u2029\u00a0\u3000Mail  App\u2003\n"), "Mail  App");
  // Bytes that are not valid UTF-8 stop the trimming and are left as they are.
  EXPECT_EQ(trimmed("\xff Name \xfe"), "\xff Name \xfe");
  // nonBlankTrimmed gives nullopt both when only whitespace remains and when its input is already
  // nullopt.
  EXPECT_EQ(nonBlankTrimmed(std::string(" \u00a0\n")), std::nullopt);
  EXPECT_EQ(nonBlankTrimmed(std::nullopt), std::nullopt);
}

TEST(CatalogModels, IdentityKeysAndDisplayNames) {
  MacRunningAppSnapshot nameless;
  // Even a snapshot with nothing set yields one key, a name key with an empty name.
  EXPECT_THAT(nameless.identityKeys(), ElementsAre("name:"));

  MacRunningAppSnapshot byFile;
  byFile.bundleURL = FileURL::fromPath("/apps/Calculator.desktop");
  EXPECT_THAT(byFile.identityKeys(), ElementsAre("url:/apps/Calculator.desktop"));
  // Without a name, the display name falls back to the file name minus its extension.
  EXPECT_EQ(byFile.displayName(), "Calculator");
  byFile.localizedName = "";
  EXPECT_EQ(byFile.displayName(), "") << "a present name wins even when empty";

  MacRunningAppSnapshot byID;
  byID.bundleIdentifier = "org.example.Calc.desktop";
  byID.localizedName = "Calc";
  // With an identifier there is no name key, even though a name is set.
  EXPECT_THAT(byID.identityKeys(), ElementsAre("bundle:org.example.Calc.desktop"));

  CatalogApp pathEntry;
  pathEntry.info = {"/apps/Calculator.desktop", "Calculator", true, false, std::nullopt, 0};
  pathEntry.url = FileURL::fromPath("/apps/Calculator.desktop");
  pathEntry.runningApp = byID;
  // An entry lists its running app's bundle key first and its own url key after it.
  EXPECT_THAT(pathEntry.identityKeys(), ElementsAre("bundle:org.example.Calc.desktop", "url:/apps/Calculator.desktop"));
  CatalogApp bare{
      .info = {"org.example.Bare.desktop", "Bare", false, false, std::nullopt, 0}, .url = {}, .runningApp = {}};
  // With neither a URL nor a running app, the first info field becomes the bundle key.
  EXPECT_THAT(bare.identityKeys(), ElementsAre("bundle:org.example.Bare.desktop"));
}

TEST(CatalogModels, ControlTargetDiagnostics) {
  MacAppControlTarget bare;
  bare.appID = "x";
  // Absent values print as <nil> and unset flags as false.
  EXPECT_EQ(bare.diagnostics(), "appID=x:bundleID=<nil>:url=<nil>:pid=<nil>:focused=false:hidden=false");
  MacAppControlTarget full{.appID = "a.desktop",
                           .bundleIdentifier = "a.desktop",
                           .bundleURL = std::nullopt,
                           .processIdentifier = 31,
                           .isFocused = true,
                           .isHidden = true,
                           .catalogURL = FileURL::fromPath("/apps/a.desktop")};
  // The url field comes from catalogURL when bundleURL is absent.
  EXPECT_EQ(full.diagnostics(),
            "appID=a.desktop:bundleID=a.desktop:url=/apps/a.desktop:pid=31:focused=true:hidden=true");
}

}  // namespace
}  // namespace vemora
