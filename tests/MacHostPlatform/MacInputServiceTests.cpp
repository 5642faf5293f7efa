// The input service over a recording backend: the line each command records, and the
// events the injector then posts.
#include "MacHostPlatform/MacInputService.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include "MacHostPlatform/HidUsageMapper.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RecordingEventBackend.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using Strings = std::vector<std::string>;
using Command = std::function<asio::awaitable<void>(MacInputService&)>;

// The service is built lazily on the first command, so a test can change dryRun before anything is
// constructed.
class MacInputServiceTest : public ::testing::Test {
 protected:
  MacInputService& service() {
    if (!service_) {
      // The injector takes dryRun as it is at the first command, a log sink that collects its
      // lines, and a backend factory that writes each posted event into journal.
      auto injector = std::make_unique<InputInjector>(
          dryRun, [this](LogSeverity, const std::string& line) { injectorLines.push_back(line); },
          test::RecordingEventBackend::factory(journal));
      service_ = std::make_unique<MacInputService>(std::move(injector), recorder);
    }
    return *service_;
  }
  // A HostError thrown inside the coroutine propagates out of pool.run; failure relies on this to
  // catch it.
  void perform(const Command& command) {
    auto body = [&] { return command(service()); };
    pool.run(body);
  }
  // The command's error, or none.
  std::optional<HostError> failure(const Command& command) {
    try {
      perform(command);
    } catch (const HostError& error) {
      return error;
    }
    return std::nullopt;
  }
  // Truncating the file after reading it means the next case sees only the lines its own command
  // wrote.
  Strings takeRecorded() {
    Strings events = test::recordedTexts(directory.path() / "events.jsonl");
    std::filesystem::resize_file(directory.path() / "events.jsonl", 0);
    return events;
  }

  test::TemporaryDirectory directory;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
  std::shared_ptr<test::EventJournal> journal = std::make_shared<test::EventJournal>();
  Strings injectorLines;  // written on the injector's queue
  bool dryRun = false;
  std::unique_ptr<MacInputService> service_;
  test::IoThreadPool pool{2};
};

// The traces show the posting rules. A scroll posts one event per nonzero axis, and none for 0,0.
// A double click posts two down/up pairs with click counts 1 and 2. Shift's key code 56 is posted
// before usage 4's code 0. A repeat posts a single down. Text posts a down/up pair per code point
// in hex. releaseHeldInput records no line.
TEST_F(MacInputServiceTest, EachCommandRecordsItsLineThenPostsItsEvents) {
  struct Case {
    Command command;
    std::string recorded;
    Strings posted;
  };
  const HostKeyModifiers shift = HostKeyModifiers::shift;
  const std::vector<Case> cases = {
      {[](MacInputService& s) { return s.moveMouse(-7, 3); }, "mouse.move:-7:3", {"move(-7,3)"}},
      {[](MacInputService& s) { return s.scroll(5, -3); }, "mouse.scroll:5:-3", {"scroll(-3,0)", "scroll(0,5)"}},
      {[](MacInputService& s) { return s.scroll(0, 0); }, "mouse.scroll:0:0", {}},
      {[](MacInputService& s) { return s.mouse(HostMouseButton::middle, HostButtonAction::down); },
       "mouse.button:middle:down",
       {"mouse(Middle,down,1)"}},
      {[](MacInputService& s) { return s.mouse(HostMouseButton::middle, HostButtonAction::up); },
       "mouse.button:middle:up",
       {"mouse(Middle,up,1)"}},
      {[](MacInputService& s) { return s.mouse(HostMouseButton::back, HostButtonAction::double_); },
       "mouse.button:back:double",
       {"mouse(Back,down,1)", "mouse(Back,up,1)", "mouse(Back,down,2)", "mouse(Back,up,2)"}},
      {[](MacInputService& s) { return s.mouse(HostMouseButton::forward, HostButtonAction::click); },
       "mouse.button:forward:click",
       {"mouse(Forward,down,1)", "mouse(Forward,up,1)"}},
      {[=](MacInputService& s) { return s.key(4, HostKeyAction::down, shift); },
       "key:4:down:1",
       {"key(56,down)", "key(0,down)"}},
      {[](MacInputService& s) { return s.key(40, HostKeyAction::repeated, {}); },
       "key:40:repeated:0",
       {"key(36,down)"}},
      // Bits beyond the four modifiers are recorded as received, and dropped.
      {[](MacInputService& s) {
         // HostKeyModifiers(48) sets bits outside the four modifiers; the recorded mask 58
         // includes them, but only the control and meta key-ups are posted after the key itself.
         return s.key(75, HostKeyAction::up, HostKeyModifiers::control | HostKeyModifiers::meta | HostKeyModifiers(48));
       },
       "key:75:up:58",
       {"key(116,up)", "key(55,up)", "key(59,up)"}},
      {[](MacInputService& s) { return s.text("h\u00e9!", TaskHandle()); },
       "text:3",
       {"text(0068,down)", "text(0068,up)", "text(00E9,down)", "text(00E9,up)", "text(0021,down)", "text(0021,up)"}},
      {[](MacInputService& s) { return s.text("", TaskHandle()); }, "text:0", {}},
      {[](MacInputService& s) { return s.mediaKey(HostMediaAction::playPause()); },
       "media.key:playPause",
       {"media(PlayPause,down)", "media(PlayPause,up)"}},
      {[](MacInputService& s) { return s.mediaKey(HostMediaAction::previousTrack()); },
       "media.key:previousTrack",
       {"media(PrevTrack,down)", "media(PrevTrack,up)"}},
      {[](MacInputService& s) { return s.mediaKey(HostMediaAction::mute()); },
       "media.key:mute",
       {"media(VolumeMute,down)", "media(VolumeMute,up)"}},
      {[](MacInputService& s) { return s.releaseHeldInput(); }, "", {"releaseHeld"}},
  };
  for (const Case& c : cases) {
    // The recorded line labels any failure; the releaseHeld case has an empty label because it
    // records nothing.
    SCOPED_TRACE(c.recorded);
    perform(c.command);
    EXPECT_EQ(takeRecorded(), c.recorded.empty() ? Strings{} : Strings{c.recorded});
    // std::exchange empties the journal so each case compares only the events its own command
    // posted.
    EXPECT_EQ(std::exchange(journal->posted, {}), c.posted);
  }
  // With dryRun off, the injector logs no line for any of these commands.
  EXPECT_TRUE(injectorLines.empty());
}

// What the user typed never reaches the record, only how many characters it had.
TEST_F(MacInputServiceTest, TextIsRecordedByItsNumberOfCharactersNeverItsContent) {
  struct Case {
    std::string text;
    std::string recorded;
  };
  // The counts are of user-perceived characters: a letter plus a combining accent is one, a joined
  // emoji sequence is one, and a flag pair is one.
  const std::vector<Case> cases = {
      {"secret", "text:6"},
      {"e\u0301t\u00e9", "text:3"},  // a combining accent joins its letter
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA", "text:3"},  // a family, a space, a flag
      {"\xff\xfe", "text:2"},  // each malformed byte counts as one
  };
  for (const Case& c : cases) {
    // The injector still types the full text; only the recorded line is reduced to a count.
    perform([&](MacInputService& s) { return s.text(c.text, TaskHandle()); });
    EXPECT_EQ(takeRecorded(), Strings{c.recorded}) << c.text;
  }
  // Malformed bytes are typed as U+FFFD.
  EXPECT_EQ(journal->posted.back(), "text(FFFD,up)");
}

TEST_F(MacInputServiceTest, UnsupportedRequestsFail) {
  // Each of these usages is rejected before anything is recorded, which the empty record below
  // confirms.
  for (std::uint32_t usage : {0u, 3u, 50u, 70u, 73u, 83u, 224u}) {
    auto error = failure([=](MacInputService& s) { return s.key(usage, HostKeyAction::down, {}); });
    EXPECT_EQ(error, HostError::unsupported("Unsupported HID usage " + std::to_string(usage) + "."));
  }
  EXPECT_TRUE(takeRecorded().empty());

  auto error = failure([](MacInputService& s) { return s.mediaKey(HostMediaAction::setVolume(50)); });
  EXPECT_EQ(error, HostError::unsupported("Absolute system volume is not implemented yet."));
  // A media action is recorded first and rejected afterwards, unlike an unknown key usage, but it
  // still posts nothing.
  EXPECT_EQ(takeRecorded(), Strings{"media.key:setVolume(50)"});
  EXPECT_TRUE(journal->posted.empty());
}

TEST_F(MacInputServiceTest, TheKeyTableHoldsTheStandardUsagesOfTheNavigationKeys) {
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> rows = {
      {4, 0},    {29, 6},   {30, 18},  {39, 29},  {40, 36},  {56, 44},  {58, 122}, {69, 111},
      {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {82, 126},
  };
  // map().at throws for an absent usage, so a missing row fails the test by exception rather than
  // by mismatch.
  for (auto [usage, code] : rows) EXPECT_EQ(HidUsageMapper::map().at(usage), code) << usage;
  // The spot-checked rows cover 15 of the 74 entries.
  EXPECT_EQ(HidUsageMapper::map().size(), 74u);
}

TEST_F(MacInputServiceTest, ADryRunRecordsTheCommandAndLogsTheInjectorsLineInsteadOfPosting) {
  dryRun = true;
  // The recorder still writes its line in dry-run mode; only posting is replaced.
  perform([](MacInputService& s) { return s.key(4, HostKeyAction::down, HostKeyModifiers::shift); });
  EXPECT_EQ(takeRecorded(), Strings{"key:4:down:1"});
  // The logged "2 inputs" are shift plus the key with code 0, the same pair the posting test shows
  // for this command.
  EXPECT_EQ(injectorLines, Strings{"[dry-run] key-down:0 (2 inputs)"});
  EXPECT_TRUE(journal->posted.empty());
}

// The host starts without a desktop; each command then says why it cannot act.
TEST(MacInputService, WithoutADisplayEveryCommandFailsButTheServiceIsBuilt) {
  test::TemporaryDirectory directory;
  auto recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
  // What the desktop's backend throws when there is no display to act on.
  auto noDisplay = [](asio::any_io_executor) -> std::unique_ptr<EventBackend> {
    // The factory throws on every call, standing in for a desktop backend opened when there is no
    // display.
    throw HostError::operationFailed("No X display is available.");
  };
  // make returns a service even though the backend factory throws; the factory's error surfaces
  // later, from each command.
  auto service = MacInputService::make(false, {}, noDisplay, recorder);

  test::IoThreadPool pool{1};
  const std::vector<Command> commands = {
      [](MacInputService& s) { return s.moveMouse(1, 1); },
      [](MacInputService& s) { return s.scroll(0, 0); },
      [](MacInputService& s) { return s.mouse(HostMouseButton::left, HostButtonAction::click); },
      [](MacInputService& s) { return s.key(4, HostKeyAction::down, {}); },
      [](MacInputService& s) { return s.text("a", TaskHandle()); },
      [](MacInputService& s) { return s.mediaKey(HostMediaAction::volumeUp()); },
  };
  // Each command writes its record line before failing, so the file below lists all six.
  for (const Command& command : commands) {
    auto body = [&] { return command(*service); };
    try {
      pool.run(body);
      ADD_FAILURE() << "a command succeeded without a display";
    } catch (const HostError& error) {
      EXPECT_EQ(error, HostError::operationFailed("No X display is available."));
    }
  }
  EXPECT_EQ(test::recordedTexts(directory.path() / "events.jsonl"),
            (Strings{"mouse.move:1:1", "mouse.scroll:0:0", "mouse.button:left:click", "key:4:down:0", "text:1",
                     "media.key:volumeUp"}));
  auto release = [&] { return service->releaseHeldInput(); };
  // Releasing held input does not throw, even though no backend could be opened.
  EXPECT_NO_THROW(pool.run(release));
}

}  // namespace
}  // namespace vemora
