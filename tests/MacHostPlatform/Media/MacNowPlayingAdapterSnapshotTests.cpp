/*
 * Checks how decodeSnapshot reads one adapter line. An object of type "data" with an object
 * payload is read leniently: numbers and flags become text, loose flag values are interpreted, and
 * text is trimmed. Any other object is read strictly as a flat snapshot. Further tests pin the
 * text form of JSON numbers, visibility, snapshot equality and the JSON round trip, and how
 * session identifiers are joined. The last tests check desktop entry names, which the decoder
 * finds through XDG_DATA_HOME.
 */
#include "MacHostPlatform/Media/MacNowPlayingAdapterSnapshot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "MacHostPlatform/Media/DesktopEntryNames.hpp"
#include "MacHostPlatform/Media/MacMediaRemoteAdapterStreamEvent.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using Snapshot = MacNowPlayingAdapterSnapshot;

Snapshot withTitle(std::string title) {
  Snapshot snapshot;
  snapshot.title = std::move(title);
  return snapshot;
}

TEST(NowPlayingSnapshotFormat, ReadsDataEventsLenientlyAndFlatLinesStrictly) {
  struct Case {
    const char* line;
    Snapshot expected;
  };
  // The lambda builds an expected snapshot by applying the given setter to a default one.
  auto make = [](auto fill) {
    Snapshot snapshot;
    fill(snapshot);
    return snapshot;
  };
  const std::vector<Case> cases = {
      {R"({"type":"data"})", {}},
      {R"({"type":"data","payload":null,"diff":true})", {}},
      {R"({"type":"data","payload":{"title":"  Song  ","playing":1}})", make([](Snapshot& s) {
         s.title = "Song";
         s.sessionId = "Song";
         s.playbackState = "playing";
       })},
      // Numbers and flags written in another JSON type.
      {R"({"type":"data","payload":{"title":5,"artist":5.0,"playing":"No"}})", make([](Snapshot& s) {
         s.title = "5";
         s.artist = "5";
         s.sessionId = "5|5";
         s.playbackState = "paused";
       })},
      {R"({"type":"data","payload":{"title":2.5,"artist":-7,"playbackRate":"0.0"}})", make([](Snapshot& s) {
         s.title = "2.5";
         s.artist = "-7";
         s.sessionId = "2.5|-7";
         s.playbackState = "paused";
       })},
      {R"({"type":"data","payload":{"title":true,"playbackRate":1,"playPauseEnabled":" YES ","nextEnabled":0,"previousEnabled":"maybe"}})",
       make([](Snapshot& s) {
         s.title = "true";
         s.sessionId = "true";
         s.playbackState = "playing";
         s.playPauseEnabled = true;
         s.nextEnabled = false;
       })},
      {R"({"type":"data","payload":{"title":"T","playbackRate":"fast","playing":[1]}})", make([](Snapshot& s) {
         s.title = "T";
         s.sessionId = "T";
       })},
      {R"({"type":"data","payload":{"playbackRate":"0x1p-2"}})",
       make([](Snapshot& s) { s.playbackState = "playing"; })},
      // The identity is the item, else the process; a blank one does not count.
      {R"({"type":"data","payload":{"title":"T","artist":"A","bundleIdentifier":"b","uniqueIdentifier":" ","processIdentifier":1234}})",
       make([](Snapshot& s) {
         s.title = "T";
         s.artist = "A";
         s.bundleIdentifier = "b";
         s.sessionId = "b|1234|T|A";
       })},
      {R"({"type":"data","payload":{"artworkData":" QUJD ","artworkMimeType":"image/png "}})", make([](Snapshot& s) {
         s.artworkDataBase64 = "QUJD";
         s.artworkMimeType = "image/png";
       })},
      // Not an event: read as a flat snapshot.
      {R"({"type":"other"})", {}},
      {R"({"type":5,"title":"Flat"})", withTitle("Flat")},
      {R"({"type":"data","payload":"text","title":"Flat"})", withTitle("Flat")},
      {R"({"title":"Song","playbackState":"Stopped","nextEnabled":true,"extra":[1]})", make([](Snapshot& s) {
         s.title = "Song";
         s.playbackState = "Stopped";
         s.nextEnabled = true;
       })},
      {R"({"title":null})", {}},
  };
  for (const auto& c : cases) {
    try {
      // Comparing the JSON forms shows every field at once when a case fails.
      EXPECT_EQ(decodeSnapshot(c.line).json(), c.expected.json()) << c.line;
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.line << ": " << error.what();
    }
  }
}

TEST(NowPlayingSnapshotFormat, LinesThatAreNeitherFail) {
  // Flat lines are strict: a number title or a string flag makes decoding fail, and so does
  // anything that is not a single JSON object.
  for (const char* line : {R"({"title":5})", R"({"nextEnabled":"yes"})", "[1]", "\r", "not json", R"({"title":"x")"}) {
    EXPECT_THROW(decodeSnapshot(line), std::exception) << line;
  }
}

TEST(NowPlayingSnapshotFormat, IntegralNumbersReadAsIntegerText) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  };
  for (auto c :
       {Case{"42", "42"}, Case{"-7", "-7"}, Case{"5.0", "5"}, Case{"18446744073709551615", "18446744073709551615"},
        Case{"1e19", "10000000000000000000"}, Case{"2.5", "2.5"}, Case{"1e300", "1e+300"}, Case{"false", "false"},
        Case{"[]", std::nullopt}, Case{"null", std::nullopt}}) {
    // Integral values are printed in full, even 1e19, which is beyond the 64-bit signed range.
    // Non-integral values keep their short form, false becomes "false", and arrays and null give
    // no text.
    EXPECT_EQ(MacMediaRemoteAdapterPayload::lossyString(nlohmann::json::parse(c.json)), c.text) << c.json;
  }
}

TEST(NowPlayingSnapshotFormat, VisibilityEqualityAndTheFlatForm) {
  Snapshot playing = withTitle("  Song ");
  EXPECT_TRUE(playing.hasVisibleMedia());
  Snapshot blank;
  blank.title = " \n";
  blank.artist = "\t";
  blank.bundleIdentifier = "org.example.Player.desktop";
  blank.playbackState = "playing";
  // Whitespace-only title and artist do not count, and neither do a bundle identifier or state
  // alone.
  EXPECT_FALSE(blank.hasVisibleMedia());
  Snapshot artworkOnly;
  artworkOnly.artworkDataBase64 = "QUJD";
  EXPECT_TRUE(artworkOnly.hasVisibleMedia());

  Snapshot next = playing;
  next.nextEnabled = true;
  EXPECT_NE(next, playing);
  // json() leaves out unset fields and keeps the title untrimmed.
  EXPECT_EQ(playing.json().dump(), R"({"title":"  Song "})");
  EXPECT_EQ(decodeSnapshot(next.json().dump()), next);
}

TEST(NowPlayingSnapshotFormat, SessionIdentifierJoinsTheNonBlankParts) {
  using S = std::optional<std::string>;
  // Each part is trimmed, blank or missing parts are skipped, and the rest are joined with "|".
  EXPECT_EQ(Snapshot::stableSessionID(S("app"), S(), S(" Title "), S("Artist")), "app|Title|Artist");
  EXPECT_EQ(Snapshot::stableSessionID(S(), S(), S("Title"), S()), "Title");
  // When every part is blank there is no identifier at all.
  EXPECT_EQ(Snapshot::stableSessionID(S(" "), S(), S(), S("")), std::nullopt);
}

class DesktopEntries : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { std::ofstream(applications() / name) << text; }
  std::filesystem::path applications() const { return directory.path() / "applications"; }
  void SetUp() override { std::filesystem::create_directories(applications()); }

  test::TemporaryDirectory directory;
};

TEST_F(DesktopEntries, NameTheAppByItsEntryAndNeverLeaveTheFolder) {
  write("org.example.Player.desktop", "[Desktop Entry]\nType=Application\nName=  Example Player \nExec=true\n");
  write("nameless.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  std::filesystem::create_directories(applications() / "folder.desktop");
  std::filesystem::create_directories(directory.path() / "outside");
  std::ofstream(directory.path() / "outside" / "secret.desktop") << "[Desktop Entry]\nName=Secret\n";
  std::vector<std::filesystem::path> folders = {directory.path() / "missing", applications()};

  struct Case {
    const char* id;
    std::optional<std::string> name;
  };
  for (auto c : {Case{"org.example.Player.desktop", "Example Player"}, Case{"nameless.desktop", "nameless"},
                 Case{"unknown.desktop", std::nullopt}, Case{"folder.desktop", std::nullopt},
                 Case{"../outside/secret.desktop", std::nullopt}, Case{"org.example.Player", std::nullopt}}) {
    // A trimmed Name wins, and a nameless entry falls back to its identifier without ".desktop".
    // Unknown identifiers, folders, paths that leave the folder and identifiers without the suffix
    // give nothing. A missing folder in the list is passed over.
    EXPECT_EQ(desktopEntryDisplayName(c.id, folders), c.name) << c.id;
  }
}

TEST_F(DesktopEntries, AParentAppStandsInForABlankBundleIdentifierAndNamesTheApp) {
  write("org.example.Parent.desktop", "[Desktop Entry]\nType=Application\nName=Parent App\nExec=true\n");
  const char* previous = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", directory.path().c_str(), 1);
  auto snapshot = decodeSnapshot(
      R"({"type":"data","payload":{"title":"T","bundleIdentifier":"  ","parentApplicationBundleIdentifier":"org.example.Parent.desktop"}})");
  // The variable is restored before any assertion, so a failing check cannot leave it changed for
  // later tests.
  saved ? ::setenv("XDG_DATA_HOME", saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");

  // A blank bundle identifier is replaced by the parent's, which then names the app and starts the
  // session identifier.
  EXPECT_EQ(snapshot.bundleIdentifier, "org.example.Parent.desktop");
  EXPECT_EQ(snapshot.bundleName, "Parent App");
  EXPECT_EQ(snapshot.sessionId, "org.example.Parent.desktop|T");
}

}  // namespace
}  // namespace vemora
