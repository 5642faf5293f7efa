// The headless host as its user runs it: a process that shows its pairing URL,
// advertises itself, serves a phone over TLS and UDP, and says goodbye on SIGTERM;
// on the X display of the test desktop and without one alike. It runs dry, so
// that the shared test display is left alone: what the desktop would have done
// shows on standard output and in the event recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "MacHostCore/Discovery/linux/AvahiMdnsPublisher.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "support/AvahiBrowse.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HeadlessHostProcess;
using Stream = HeadlessHostProcess::Stream;

auto startsWith(std::string prefix) {
  return [prefix](const std::string& line) { return line.starts_with(prefix); };
}

// Runs the host with `environment` (see HeadlessHostProcess) and drives it as a
// phone would, from pairing to the goodbye; `guiThreadLine` is how the host says on
// standard error what its GUI thread runs on.
void servePhoneUntilSigterm(const std::vector<std::string>& environment, const std::string& guiThreadLine) {
  test::TemporaryDirectory state;
  test::TemporaryDirectory recording;
  const std::filesystem::path events = recording.path() / "events.jsonl";
  HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                           {"--state-dir=" + state.path().string(), "--tcp-port=0", "--udp-port=0", "--dry-run-input",
                            "--record-events=" + events.string()},
                           environment);
  EXPECT_TRUE(host.waitForLine(Stream::error, [&](const std::string& line) { return line == guiThreadLine; }));

  // Standard output shows the ports really bound and the pairing URL.
  auto announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  const test::PairingCode& code = announced->code;
  const std::string& url = announced->pairingURL;
  const unsigned tcpPort = announced->tcpPort;
  const unsigned udpPort = announced->udpPort;
  EXPECT_EQ(code.hostID, announced->hostID);
  EXPECT_EQ(code.hostPort, tcpPort);
  EXPECT_FALSE(std::filesystem::is_empty(state.path())) << "the identity was not kept in --state-dir";

  // A phone on the network finds it under the machine's name.
  auto seen = test::waitForService("_vemora._tcp", dnsSdServiceName(HostConfiguration::defaultHostName()), true);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->port, static_cast<int>(tcpPort));

  test::IoThreadPool pool(2);
  auto phone = pool.run([&]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    auto connected = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
    auto paired = co_await connected->pair(code);
    EXPECT_TRUE(paired.success()) << paired.error_message();
    auto hello = co_await connected->hello();
    EXPECT_EQ(hello.udp_port(), udpPort);
    co_await connected->next();  // the host state
    co_return connected;
  });

  // Pointer motion over UDP reaches the input service, which records it and, in a
  // dry run, has the injector say what it would have posted.
  Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
  move.mutable_mouse_move()->set_dx(7);
  move.mutable_mouse_move()->set_dy(-3);
  pool.run([&]() -> asio::awaitable<void> { co_await phone->sendDatagram(phone->seal(move), udpPort); });
  EXPECT_TRUE(
      host.waitForLine(Stream::output, [](const std::string& line) { return line == "[dry-run] move (1 inputs)"; }));

  // Typed text is acknowledged; only its length is told, never the text itself.
  const std::string typed = "typed on the phone \xE2\x9C\x93";
  pool.run([&]() -> asio::awaitable<void> {
    Vemora_V1_Envelope text = test::phoneEnvelope(v1::MESSAGE_TYPE_TEXT_INPUT, 10, 1);
    text.mutable_text_input()->set_text(typed);
    co_await phone->send(text);
    Vemora_V1_Envelope ack = co_await phone->next();
    EXPECT_EQ(ack.msg_type(), v1::MESSAGE_TYPE_ACK);
    EXPECT_EQ(ack.request_id(), 10u);
  });
  EXPECT_TRUE(host.waitForLine(Stream::output,
                               [](const std::string& line) { return line == "[dry-run] text-input (40 inputs)"; }));
  std::vector<std::string> recorded = test::recordedTexts(events);
  for (const char* line : {"mouse.move:7:-3", "text:20"}) {
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), line), recorded.end()) << line;
  }

  // SIGHUP shows a new pairing code of the same host.
  host.signal(SIGHUP);
  auto newURL = host.waitForLine(Stream::output, startsWith("vemora://pair?d="), 1);
  ASSERT_TRUE(newURL.has_value());
  EXPECT_NE(*newURL, url);
  EXPECT_EQ(test::parsePairingURL(*newURL).hostID, code.hostID);

  host.signal(SIGTERM);
  auto stopSent = std::chrono::steady_clock::now();
  Vemora_V1_Envelope goodbye =
      pool.run([&]() -> asio::awaitable<Vemora_V1_Envelope> { co_return co_await phone->next(); });
  EXPECT_EQ(goodbye.msg_type(), v1::MESSAGE_TYPE_HOST_GOODBYE);
  EXPECT_EQ(goodbye.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  // The graceful stop takes at most 1 s; the desktop services' teardown follows it.
  auto status = host.waitForExit(
      std::chrono::duration_cast<std::chrono::milliseconds>(stopSent + 5s - std::chrono::steady_clock::now()));
  ASSERT_TRUE(status.has_value()) << "the host did not exit within 5 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

  // Secrets stay on the display, and what the phone types is nowhere.
  for (const std::string& line : host.lines(Stream::error)) {
    EXPECT_EQ(line.find(typed), std::string::npos) << line;
    EXPECT_EQ(line.find("vemora://"), std::string::npos) << line;
  }
  for (const std::string& line : host.lines(Stream::output)) EXPECT_EQ(line.find(typed), std::string::npos) << line;
  for (const std::string& line : test::recordedTexts(events)) {
    EXPECT_EQ(line.find(typed), std::string::npos) << line;
    EXPECT_EQ(line.find("vemora://"), std::string::npos) << line;
  }
  // Gone from the network before the next host takes the same name.
  EXPECT_FALSE(
      test::waitForService("_vemora._tcp", dnsSdServiceName(HostConfiguration::defaultHostName()), false).has_value());
}

TEST(HeadlessHost, ServesAPhoneUntilSigtermAndThenSaysGoodbyeAndExitsWithOrWithoutADisplay) {
  if (!test::avahiDaemonIsOurs()) GTEST_SKIP() << test::avahiSkipReason();
  const char* display = std::getenv("DISPLAY");
  const char* desktop = std::getenv("VEMORA_TEST_DESKTOP");
  if (display == nullptr) {
    if (desktop != nullptr && std::string(desktop) == "1")
      ADD_FAILURE() << "the test desktop is up but DISPLAY is not set";
    std::printf("No DISPLAY (no test desktop): the host is not run on an X display.\n");
  } else {
    SCOPED_TRACE("on the X display");
    servePhoneUntilSigterm({}, std::string("GUI thread on the X display ") + display + ".");
  }
  {
    SCOPED_TRACE("without a display");
    servePhoneUntilSigterm({"DISPLAY"}, "No X display (DISPLAY is not set): the host runs without the desktop.");
  }
  {
    // Qt would end the process on a display it cannot open.
    SCOPED_TRACE("with a display that cannot be opened");
    servePhoneUntilSigterm({"DISPLAY=:65000"},
                           "The X display :65000 cannot be opened: the host runs without the desktop.");
  }
}

}  // namespace
}  // namespace vemora
