// The headless host as its user runs it: a process that shows its pairing URL,
// advertises itself, serves a phone over TLS and UDP, and says goodbye on SIGTERM;
// on the X display of the test desktop and without one alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "HeadlessHostProcess.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/linux/AvahiMdnsPublisher.hpp"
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
auto contains(std::string part) {
  return [part](const std::string& line) { return line.find(part) != std::string::npos; };
}

// Runs the host with `environment` (see HeadlessHostProcess) and drives it as a
// phone would, from pairing to the goodbye; `guiThreadLine` is how the host says on
// standard error what its GUI thread runs on.
void servePhoneUntilSigterm(const std::vector<std::string>& environment, const std::string& guiThreadLine) {
  test::TemporaryDirectory state;
  HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                           {"--state-dir=" + state.path().string(), "--tcp-port=0", "--udp-port=0"}, environment);
  EXPECT_TRUE(host.waitForLine(Stream::error, [&](const std::string& line) { return line == guiThreadLine; }));

  // Standard output shows the ports really bound and the pairing URL.
  auto listening = host.waitForLine(Stream::output, startsWith("Host "), 0, 20s);
  ASSERT_TRUE(listening.has_value());
  char hostID[33] = {};
  unsigned tcpPort = 0;
  unsigned udpPort = 0;
  ASSERT_EQ(std::sscanf(listening->c_str(), "Host %32s listening on TCP port %u and UDP port %u.", hostID, &tcpPort,
                        &udpPort),
            3)
      << *listening;
  auto url = host.waitForLine(Stream::output, startsWith("vemora://pair?d="));
  ASSERT_TRUE(url.has_value());
  test::PairingCode code = test::parsePairingURL(*url);
  EXPECT_EQ(code.hostID, hostID);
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

  // Pointer motion over UDP reaches the input placeholder.
  Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
  move.mutable_mouse_move()->set_dx(7);
  move.mutable_mouse_move()->set_dy(-3);
  pool.run([&]() -> asio::awaitable<void> { co_await phone->sendDatagram(phone->seal(move), udpPort); });
  EXPECT_TRUE(host.waitForLine(Stream::error,
                               [](const std::string& line) { return line == "placeholder.input.moveMouse(7,-3)"; }));

  // The clipboard keeps what the phone set; its text never reaches the log.
  const std::string copied = "copied on the phone \xE2\x9C\x93";
  pool.run([&]() -> asio::awaitable<void> {
    Vemora_V1_Envelope set = test::phoneEnvelope(v1::MESSAGE_TYPE_CLIPBOARD_SET, 10, 1);
    set.mutable_clipboard_set()->set_text(copied);
    co_await phone->send(set);
    Vemora_V1_Envelope ack = co_await phone->next();
    EXPECT_EQ(ack.msg_type(), v1::MESSAGE_TYPE_ACK);
    EXPECT_EQ(ack.request_id(), 10u);
    Vemora_V1_Envelope get = test::phoneEnvelope(v1::MESSAGE_TYPE_CLIPBOARD_GET, 11);
    get.mutable_clipboard_get()->set_max_size(1024);
    co_await phone->send(get);
    Vemora_V1_Envelope data = co_await phone->next();
    EXPECT_EQ(data.msg_type(), v1::MESSAGE_TYPE_CLIPBOARD_DATA);
    EXPECT_EQ(data.clipboard_data().text(), copied);
  });
  EXPECT_TRUE(host.waitForLine(Stream::error, contains("placeholder.clipboard.getText(maxBytes=1024)")));

  // SIGHUP shows a new pairing code of the same host.
  host.signal(SIGHUP);
  auto newURL = host.waitForLine(Stream::output, startsWith("vemora://pair?d="), 1);
  ASSERT_TRUE(newURL.has_value());
  EXPECT_NE(*newURL, *url);
  EXPECT_EQ(test::parsePairingURL(*newURL).hostID, code.hostID);

  host.signal(SIGTERM);
  auto stopSent = std::chrono::steady_clock::now();
  Vemora_V1_Envelope goodbye =
      pool.run([&]() -> asio::awaitable<Vemora_V1_Envelope> { co_return co_await phone->next(); });
  EXPECT_EQ(goodbye.msg_type(), v1::MESSAGE_TYPE_HOST_GOODBYE);
  EXPECT_EQ(goodbye.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  auto status = host.waitForExit(
      std::chrono::duration_cast<std::chrono::milliseconds>(stopSent + 1s - std::chrono::steady_clock::now()));
  ASSERT_TRUE(status.has_value()) << "the host did not exit within 1 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

  // Secrets stay on the display.
  for (const std::string& line : host.lines(Stream::error)) {
    EXPECT_EQ(line.find(copied), std::string::npos) << line;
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
