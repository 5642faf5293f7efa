// The tray application as a user runs it, on a desktop of each test's own (an X
// display with a window manager, and with or without a tray; system and session
// buses of its own), driven and read from outside as a user and a phone would:
// xdotool's clicks and keys, the QR code read back from a screenshot by zbarimg,
// the X server's pointer, and an outside phone paired from that code.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using AppProcess = test::HeadlessHostProcess;
using Envelope = Vemora_V1_Envelope;
using Clock = std::chrono::steady_clock;

// Whether a socket of `type` can be connected (TCP: a listener answers) or bound
// (UDP: no socket holds the port) at `address`:`port`.
bool socketSucceeds(int type, in_addr_t address, std::uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  const auto* name = reinterpret_cast<sockaddr*>(&endpoint);
  const bool succeeded =
      (type == SOCK_STREAM ? ::connect(fd, name, sizeof endpoint) : ::bind(fd, name, sizeof endpoint)) == 0;
  ::close(fd);
  return succeeded;
}

bool tcpPortAnswers(std::uint16_t port) { return socketSucceeds(SOCK_STREAM, INADDR_LOOPBACK, port); }
bool udpPortHeld(std::uint16_t port) { return !socketSucceeds(SOCK_DGRAM, INADDR_ANY, port); }

class VemoraHostMenuAppDesktopTest : public ::testing::Test {
 protected:
  // The application on `desktop` with onboarding skipped and both permissions
  // counted as granted (this desktop has no service discovery to verify).
  void startApp(const AppDesktop& desktop) {
    app = std::make_unique<AppProcess>(VEMORA_TRAY_APP_PATH,
                                       std::vector<std::string>{"--state-dir=" + (state.path() / "state").string(),
                                                                "--skip-onboarding", "--ui-test-permissions"},
                                       desktop.environment());
  }

  // Waits for the end; the wait status, and how long it took from `since`.
  void expectCleanExit(Clock::time_point since, const char* after) {
    auto status = app->waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the application did not end within 20 s of " << after;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    std::printf(
        "The application ended %lld ms after %s.\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count()),
        after);
  }

  // Pairs a phone from the QR code's `url` and says hello; the host's UDP port.
  std::uint16_t pairPhone(const std::optional<std::string>& url) {
    if (!url) {
      ADD_FAILURE() << "no pairing QR code on the screen";
      return 0;
    }
    code = test::parsePairingURL(*url);
    std::uint16_t udpPort = 0;
    pool.run([&]() -> asio::awaitable<void> {
      phone = co_await test::TestPhone::paired(code);
      auto hello = co_await phone->hello();
      udpPort = static_cast<std::uint16_t>(hello.udp_port());
    });
    return udpPort;
  }

  // The paired phone is told goodbye (host states may come first; next() throws
  // when nothing more comes in time).
  void expectGoodbye() {
    Envelope goodbye;
    pool.run([&]() -> asio::awaitable<void> {
      do {
        goodbye = co_await phone->next(10s);
      } while (!goodbye.has_host_goodbye());
    });
    EXPECT_EQ(goodbye.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  }

  test::TemporaryDirectory state;
  std::unique_ptr<AppProcess> app;
  test::IoThreadPool pool{2};
  test::PairingCode code;
  std::shared_ptr<test::TestPhone> phone;
};

TEST_F(VemoraHostMenuAppDesktopTest, WithoutATrayTheMainWindowStaysReachableAndCtrlQQuits) {
  AppDesktop desktop({.tray = false});
  REQUIRE_APP_DESKTOP(desktop);
  ASSERT_FALSE(desktop.hasTray());
  startApp(desktop);
  EXPECT_TRUE(app->waitForLine(
      AppProcess::Stream::error,
      [](const std::string& line) { return line.find("no system tray") != std::string::npos; }, 0, 30s));

  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled("Vemora")).has_value(); }, 30s))
      << "the main window did not come up";
  ASSERT_EQ(desktop.xdotool("windowactivate --sync " + *window).exitStatus, 0);
  const auto pressed = Clock::now();
  ASSERT_EQ(desktop.xdotool("key --clearmodifiers ctrl+q").exitStatus, 0);
  expectCleanExit(pressed, "Ctrl+Q");
}

// Without a tray a hidden window could not be brought back, so closing it quits
// as Quit does: the phone is told goodbye and the application ends.
TEST_F(VemoraHostMenuAppDesktopTest, WithoutATrayClosingTheMainWindowSaysGoodbyeAndQuits) {
  AppDesktop desktop({.tray = false, .accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  startApp(desktop);
  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled("Vemora")).has_value(); }, 30s))
      << "the main window did not come up";
  ASSERT_NE(pairPhone(desktop.pairingURLFromMainWindow(app->pid(), L10n::string("pair_device"))), 0);
  // The pairing sheet closes once the phone is the active client; until then it
  // holds the window's close.
  ASSERT_TRUE(test::eventually([&] { return !desktop.pairingURLOnScreen(); }, 20s)) << "the pairing sheet stays";

  const auto closed = Clock::now();
  ASSERT_TRUE(desktop.closeWindow(*window));
  expectGoodbye();
  expectCleanExit(closed, "closing the main window");
  EXPECT_FALSE(tcpPortAnswers(code.hostPort)) << "TCP port " << code.hostPort;
}

TEST_F(VemoraHostMenuAppDesktopTest, APhonePairsFromTheQRCodeOfTheTrayMenusPairingSheetAndMovesThePointer) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  startApp(desktop);
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled("Vemora").has_value(); }, 30s))
      << "the main window did not come up";

  const std::uint16_t udpPort = pairPhone(desktop.pairingURLFromTrayMenu());
  ASSERT_NE(udpPort, 0);

  // A pointer datagram moves the X server's pointer.
  ASSERT_EQ(desktop.xdotool("mousemove 300 300").exitStatus, 0);
  ASSERT_TRUE(test::eventually([&] { return desktop.pointer() == std::make_pair(300, 300); }));
  Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
  move.mutable_mouse_move()->set_dx(37);
  move.mutable_mouse_move()->set_dy(-12);
  const Bytes sealed = phone->seal(move);
  pool.run([&]() -> asio::awaitable<void> { co_await phone->sendDatagram(sealed, udpPort); });
  EXPECT_TRUE(test::eventually([&] { return desktop.pointer() == std::make_pair(337, 288); }))
      << "the pointer is at " << desktop.pointer().first << "," << desktop.pointer().second;

  // SIGTERM: the phone is told goodbye, the application ends with status 0 and
  // nothing of it listens any more.
  ASSERT_TRUE(tcpPortAnswers(code.hostPort) && udpPortHeld(udpPort)) << "the probes see the running host";
  const auto sent = Clock::now();
  app->signal(SIGTERM);
  expectGoodbye();
  expectCleanExit(sent, "SIGTERM");
  EXPECT_FALSE(tcpPortAnswers(code.hostPort)) << "TCP port " << code.hostPort;
  EXPECT_FALSE(udpPortHeld(udpPort)) << "UDP port " << udpPort;
}

}  // namespace
}  // namespace vemora
