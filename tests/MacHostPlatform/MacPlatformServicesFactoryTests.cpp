#include "MacHostPlatform/MacPlatformServicesFactory.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// The factory on a machine without a desktop: no X display, and buses and an
// audio server that do not answer (private addresses nobody listens on, never
// the machine's own).
struct MacPlatformServicesFactoryTest : ::testing::Test {
  MacPlatformServicesFactoryTest() {
    environment.unset("DISPLAY");
    for (const char* variable : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
      environment.set(variable, "unix:path=" + (folder.path() / "no-bus").string());
    }
    environment.set("PULSE_SERVER", "unix:" + (folder.path() / "no-audio").string());
  }

  test::ScopedEnvironment environment;
  test::TemporaryDirectory folder;
  std::filesystem::path events = folder.path() / "not/yet/events.jsonl";
  test::IoThreadPool pool{2};
};

TEST_F(MacPlatformServicesFactoryTest, EachAssemblyStartsAnEmptyRecordingThatTheDiagnosticsSinkOnlyWritesTo) {
  std::filesystem::create_directories(events.parent_path());
  std::ofstream(events) << "{\"ts\":1,\"event\":\"from an earlier run\"}\n";

  testing::internal::CaptureStdout();
  HostPlatformServices first = MacPlatformServicesFactory::make(false, events);
  EXPECT_TRUE(std::filesystem::exists(events));
  EXPECT_EQ(std::filesystem::file_size(events), 0u);
  first.diagnostics("host.lock_state.changed:state=locked");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::recordedTexts(events), std::vector<std::string>{"host.lock_state.changed:state=locked"});

  // A second assembly on the same path has a recorder of its own, which starts afresh.
  HostPlatformServices second = MacPlatformServicesFactory::make(false, events);
  EXPECT_EQ(std::filesystem::file_size(events), 0u);
}

TEST_F(MacPlatformServicesFactoryTest, ADryRunLogsInputWithoutADisplayAndPerformsNoMediaOrSystemCommand) {
  HostPlatformServices services = MacPlatformServicesFactory::make(true, events);

  // The injector's line goes to standard output and to the recording.
  testing::internal::CaptureStdout();
  pool.run([&]() -> asio::awaitable<void> {
    co_await services.input->moveMouse(3, -4);
    co_await services.input->mouse(HostMouseButton::left, HostButtonAction::click);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[dry-run] move (1 inputs)\n[dry-run] mouse-click:Leftx1 (2 inputs)\n");

  // Neither would succeed here if it reached the audio server or the system bus.
  HostMediaState media = pool.run([&]() -> asio::awaitable<HostMediaState> {
    co_await services.media->perform(HostMediaAction::setVolume(30));
    co_await services.system->perform(HostSystemAction::lock, 0, false, TaskHandle());
    co_return co_await services.media->state();
  });
  EXPECT_EQ(media.systemVolume, (HostVolumeState{50, false}));
  EXPECT_FALSE(media.primarySession.has_value());

  EXPECT_EQ(test::recordedTexts(events),
            (std::vector<std::string>{"mouse.move:3:-4", "[dry-run] move (1 inputs)", "mouse.button:left:click",
                                      "[dry-run] mouse-click:Leftx1 (2 inputs)", "media:setVolume(30)",
                                      "system:lock:delay=0:force=false"}));
}

// The recording keeps what the services, their injector and the runtime's
// diagnostics give it; the host's other diagnostic lines stay out of it. The
// injector's lines reach the log as its own.
TEST_F(MacPlatformServicesFactoryTest, TheRecordingTakesTheInjectorsLinesAndNoOtherDiagnosticLine) {
  // First, so that the assembly could take the log's lines over if it would.
  test::RecordedLogLines logged;
  HostPlatformServices services = MacPlatformServicesFactory::make(true, events);
  const std::vector<LogLine> printed = {
      {LogCategory::runtime, LogSeverity::warning, ConsoleStream::output, "tcp.connection.failed: Operation aborted."},
      {LogCategory::runtime, LogSeverity::error, ConsoleStream::error, "task.failed: App not found."},
      {LogCategory::discovery, LogSeverity::info, ConsoleStream::error, "mdns.publish.renamed: name in use"},
      {LogCategory::headless, LogSeverity::info, ConsoleStream::error, "GUI thread on the X display :1."},
      {LogCategory::qt, LogSeverity::warning, ConsoleStream::error, "qt.qpa.xcb: could not connect to display"},
  };
  for (const LogLine& line : printed) printLine(line.category, line.severity, line.stream, line.text);
  pool.run([&]() -> asio::awaitable<void> { co_await services.input->moveMouse(3, -4); });
  services.diagnostics("media.subscription.started");

  EXPECT_EQ(test::recordedTexts(events),
            (std::vector<std::string>{"mouse.move:3:-4", "[dry-run] move (1 inputs)", "media.subscription.started"}));
  std::vector<LogLine> expected = printed;
  expected.push_back({LogCategory::injector, LogSeverity::info, ConsoleStream::output, "[dry-run] move (1 inputs)"});
  EXPECT_EQ(logged.lines(), expected);
}

}  // namespace
}  // namespace vemora
