// The headless host as a process, its now-playing adapter replaced by a script of
// the test's own (the adapter variables a user can set). No display: a system bus
// of the test's own with logind's mock, whose active session lets the phone's
// media subscription through the lock gate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "ProgramUserHost.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TestPhone.hpp"
#include "support/UnprivilegedUser.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HeadlessHostProcess;

// A phone paired with the host `code` names, past its hello and subscribed to
// the media state.
asio::awaitable<std::shared_ptr<test::TestPhone>> subscribedToMedia(test::PairingCode code) {
  std::shared_ptr<test::TestPhone> phone = co_await test::TestPhone::paired(std::move(code));
  co_await phone->hello();
  Vemora_V1_Envelope subscription = test::phoneEnvelope(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST, 10, 1);
  subscription.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
  co_await phone->send(subscription);
  co_return phone;
}

// A line nested 200,000 levels deep on the script's first run, then a good line;
// a run started after that prints only the good line. The framework folder the
// adapter variables name holds the mark of the first run.
constexpr const char* kAdapterScript = R"(my $firstRun = "$ARGV[0]/first-run";
$| = 1;
unless (-e $firstRun) {
  open(my $mark, '>', $firstRun) or die "no mark: $!";
  close($mark);
  print '{"type":"data","diff":false,"payload":{"title":' . ('[' x 200000) . (']' x 200000) . "}}\n";
}
print '{"type":"data","diff":false,"payload":{"title":"After the deep line","playing":true}}' . "\n";
sleep 1000;
)";

// Taking a line apart must never recurse with its nesting: a copy of a value
// nested this deep overflowed the host's stack and killed it.
TEST(HeadlessHostAdapterLines, ALineNestedTooDeeplyIsReportedAsMalformedAndTheNextRunsLineIsShown) {
  test::PrivateBus systemBus("system");
  std::unique_ptr<test::DbusMock> logind = systemBus.answering() ? systemBus.startLogindMock() : nullptr;
  if (::access("/usr/bin/perl", X_OK) != 0 || !logind || !logind->answering()) {
    if (std::getenv("VEMORA_TEST_DESKTOP") != nullptr) FAIL() << "perl, dbus-daemon or dbusmock failed";
    GTEST_SKIP() << "perl, dbus-daemon or python3-dbusmock is not installed";
  }
  // The host's user runs the script, which leaves its mark in the framework folder.
  const test::ProgramUserFolder folder;
  const auto script = folder.path() / "adapter.pl";
  const auto framework = folder.path() / "Adapter.framework";
  const auto events = folder.path() / "events.jsonl";
  std::ofstream(script) << kAdapterScript;
  std::filesystem::create_directories(framework);
  std::ofstream(framework / "MediaRemoteAdapter") << "";
  test::giveTreeToProgramUser(folder.path());

  test::ProgramUserHost running(
      {"--tcp-port=0", "--udp-port=0", "--record-events=" + events.string()},
      {"WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH=" + script.string(),
       "WENDREL_NOW_PLAYING_ADAPTER_FRAMEWORK_PATH=" + framework.string(), "WENDREL_HOST_RECORD_EVENTS",
       "WENDREL_HOST_DRY_RUN", "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.address(), "XDG_SESSION_ID=c1",
       // No display, session bus or mDNS daemon: none is needed here.
       "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WENDREL_HOST_UI_TEST_PERMISSIONS"});
  HeadlessHostProcess& host = running.process;
  auto announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());

  test::IoThreadPool pool(2);
  auto session = pool.run([code = announced->code]() -> asio::awaitable<std::optional<std::string>> {
    std::shared_ptr<test::TestPhone> phone = co_await subscribedToMedia(code);
    // The first run ends at its deep line, and the next starts after the back-off.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      Vemora_V1_Envelope envelope = co_await phone->next(20s);
      if (envelope.has_media_state() && envelope.media_state().has_primary_session()) {
        co_return envelope.media_state().primary_session().title();
      }
    }
    co_return std::nullopt;
  });
  EXPECT_EQ(session, "After the deep line");
  EXPECT_FALSE(host.waitForExit(0ms)) << "the host ended";

  auto recorded = test::recordedTexts(events);
  auto has = [&](const std::string& text) {
    return std::find(recorded.begin(), recorded.end(), text) != recorded.end();
  };
  EXPECT_TRUE(has("media.adapter.last_error:Snapshot line nests arrays or objects more than 16 levels deep."));
  EXPECT_TRUE(has("media.adapter.process.state=failed:restart_count=0"));
  EXPECT_TRUE(has("media.adapter.last_update:visible=true"));

  host.signal(SIGTERM);
  auto status = host.waitForExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// What an adapter says on its standard error, and the path it was started
// from, reach the event recording as they came: the recording stays ASCII,
// one JSON object a line, whatever characters (a bidirectional control, a line
// separator, a C1 control, bytes that are no UTF-8) they hold.
TEST(HeadlessHostAdapterLines, TheEventRecordingHoldsOutsideTextEscapedInLinesOfAscii) {
  test::PrivateBus systemBus("system");
  std::unique_ptr<test::DbusMock> logind = systemBus.answering() ? systemBus.startLogindMock() : nullptr;
  if (!logind || !logind->answering()) {
    if (std::getenv("VEMORA_TEST_DESKTOP") != nullptr) FAIL() << "dbus-daemon or dbusmock failed";
    GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
  }
  const test::ProgramUserFolder folder;
  const std::string oddName =
      "ad\xff"
      "apt\u202e"
      "er";
  const auto adapter = folder.path() / oddName / "adapter";
  const auto events = folder.path() / "events.jsonl";
  std::filesystem::create_directories(adapter.parent_path());
  std::ofstream(adapter) << "#!/bin/sh\nprintf 'one\\342\\200\\250two \\342\\200\\256right \\302\\23331m' >&2\n"
                            "exec sleep 1000\n";
  std::filesystem::permissions(adapter, std::filesystem::perms::owner_all);
  // The adapter is the host's user's own, as one they installed would be.
  test::giveTreeToProgramUser(folder.path());

  test::ProgramUserHost running(
      {"--tcp-port=0", "--udp-port=0", "--record-events=" + events.string()},
      {"WENDREL_NOW_PLAYING_ADAPTER_PATH=" + adapter.string(), "WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH",
       "WENDREL_HOST_RECORD_EVENTS", "WENDREL_HOST_DRY_RUN", "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.address(),
       "XDG_SESSION_ID=c1", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WENDREL_HOST_UI_TEST_PERMISSIONS"});
  HeadlessHostProcess& host = running.process;
  auto announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  test::IoThreadPool pool(2);
  // Subscribed to the media state while the adapter runs.
  auto phone = pool.run([code = announced->code]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    co_return co_await subscribedToMedia(code);
  });
  const std::string said =
      "media.adapter.stderr:one\u2028two \u202eright \xc2\x9b"
      "31m";
  auto recorded = [&] {
    auto texts = test::recordedTexts(events);
    return std::find(texts.begin(), texts.end(), said) != texts.end();
  };
  EXPECT_TRUE(test::eventually(recorded, 20s));
  host.signal(SIGTERM);
  EXPECT_TRUE(host.waitForExit(10s));

  const Bytes bytes = test::readWholeFile(events);
  const std::string written(bytes.begin(), bytes.end());
  for (unsigned char byte : written) {
    ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << "a raw byte " << int{byte} << " in " << written;
  }
  EXPECT_NE(written.find("media.adapter.stderr:one\\u2028two \\u202eright \\u009b31m"), std::string::npos) << written;
  const auto texts = test::recordedTexts(events);
  const std::string path = "media.adapter.path:" +
                           (folder.path() /
                            "ad\xef\xbf\xbd"
                            "apt\u202e"
                            "er")
                               .string() +
                           "/adapter";
  EXPECT_NE(std::find(texts.begin(), texts.end(), path), texts.end()) << written;
}

}  // namespace
}  // namespace vemora
