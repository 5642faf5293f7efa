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
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>

#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using AppProcess = test::HeadlessHostProcess;
using Envelope = Vemora_V1_Envelope;
using Clock = std::chrono::steady_clock;

// Where the tray sits: a panel in the top left corner, 32 pixels high, as wide as
// its icons. Its first icon is under this point.
constexpr int kTrayIconX = 12;
constexpr int kTrayIconY = 16;

// A desktop of the test's own and the application's environment on it. The
// screen is large enough for the main window (760 x 520 at least) and its sheet.
class AppDesktop {
 public:
  explicit AppDesktop(bool withTray) {
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ready_ = display_.answering() && display_.startWindowManager() && systemBus_.answering() && sessionBus_.answering();
    if (ready_ && withTray) {
      display_.startClient({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                            "--SetDockType", "true", "--SetPartialStrut", "true"});
      ready_ = test::eventually([&] { return hasTray(); });
    }
  }

  bool ready() const { return ready_; }

  // The application's environment: this desktop's display and buses, private
  // folders for its settings, data and runtime files, and no audio server or
  // launch option taken over from the test's own environment.
  std::vector<std::string> environment() const {
    const auto& folder = data_.path();
    return {"DISPLAY=" + display_.name(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(),
            "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address(),
            "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "GSETTINGS_BACKEND=memory",
            "PULSE_SERVER",
            "WENDREL_HOST_DRY_RUN",
            "WENDREL_HOST_RECORD_EVENTS",
            "WENDREL_HOST_SKIP_ONBOARDING",
            "WENDREL_HOST_UI_TEST_PERMISSIONS",
            "WENDREL_HOST_USER_DEFAULTS_SUITE"};
  }

  // An XEmbed tray: a client owns the screen's tray selection.
  bool hasTray() const {
    Display* display = XOpenDisplay(display_.name().c_str());
    if (display == nullptr) return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
    XCloseDisplay(display);
    return owned;
  }

  // xdotool on this display, as a user's clicks and keys; its standard output.
  test::CommandResult xdotool(const std::string& arguments) const {
    return test::runCommand("DISPLAY=" + display_.name() + " timeout 20 xdotool " + arguments + " 2>/dev/null");
  }

  // The id of the visible window titled exactly `title`, if there is one.
  std::optional<std::string> windowTitled(const std::string& title) const {
    test::CommandResult found = xdotool("search --onlyvisible --name '^" + title + "$'");
    if (found.exitStatus != 0 || found.output.empty()) return std::nullopt;
    return found.output.substr(0, found.output.find('\n'));
  }

  // The pairing URL of a QR code on the screen, read from a screenshot.
  std::optional<std::string> pairingURLOnScreen() const {
    const std::string shot = (data_.path() / "screen.png").string();
    if (test::runCommand("timeout 20 import -display " + display_.name() + " -window root " + shot + " 2>/dev/null")
            .exitStatus != 0) {
      return std::nullopt;
    }
    std::string read = test::runCommand("timeout 20 zbarimg --raw -q " + shot + " 2>/dev/null").output;
    std::string url = read.substr(0, read.find('\n'));
    if (!url.starts_with("vemora://pair?d=")) return std::nullopt;
    return url;
  }

  // Where the X server has the pointer.
  std::pair<int, int> pointer() const {
    Display* display = XOpenDisplay(display_.name().c_str());
    if (display == nullptr) return {-1, -1};
    Window root = 0;
    Window child = 0;
    int x = -1;
    int y = -1;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &buttons);
    XCloseDisplay(display);
    return {x, y};
  }

 private:
  test::TemporaryDirectory data_;
  test::TemporaryDirectory runtime_;
  test::PrivateDisplay display_{"1024x768x24"};
  test::PrivateBus systemBus_{"system"};
  test::PrivateBus sessionBus_{"session"};
  bool ready_ = false;
};

#define REQUIRE_APP_DESKTOP(desktop)                                                          \
  if (!(desktop).ready()) {                                                                   \
    if (test::testDesktopRequired()) FAIL() << "Xvfb, openbox, trayer or dbus-daemon failed"; \
    GTEST_SKIP() << "Xvfb, openbox, trayer or dbus-daemon is missing";                        \
  }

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

  test::TemporaryDirectory state;
  std::unique_ptr<AppProcess> app;
};

TEST_F(VemoraHostMenuAppDesktopTest, WithoutATrayTheMainWindowStaysReachableAndCtrlQQuits) {
  AppDesktop desktop(false);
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

TEST_F(VemoraHostMenuAppDesktopTest, APhonePairsFromTheQRCodeOfTheTrayMenusPairingSheetAndMovesThePointer) {
  AppDesktop desktop(true);
  REQUIRE_APP_DESKTOP(desktop);
  startApp(desktop);
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled("Vemora").has_value(); }, 30s))
      << "the main window did not come up";

  // The user opens the tray menu and chooses its first item, pairing. Until the
  // host is ready that item is disabled and the keys land on the next one, which
  // only shows the main window; so the user tries again.
  std::optional<std::string> url;
  for (int attempt = 0; attempt < 10 && !url; ++attempt) {
    desktop.xdotool("mousemove " + std::to_string(kTrayIconX) + " " + std::to_string(kTrayIconY) +
                    " click 1 sleep 0.5 key Down sleep 0.2 key Return");
    test::eventually([&] { return (url = desktop.pairingURLOnScreen()).has_value(); }, 5s);
  }
  ASSERT_TRUE(url.has_value()) << "no pairing QR code on the screen after choosing pairing from the tray menu";
  const test::PairingCode code = test::parsePairingURL(*url);

  test::IoThreadPool pool{2};
  std::shared_ptr<test::TestPhone> phone;
  std::uint16_t udpPort = 0;
  pool.run([&]() -> asio::awaitable<void> {
    phone = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
    auto paired = co_await phone->pair(code);
    if (!paired.success()) throw std::runtime_error("pairing failed: " + paired.error_message());
    auto hello = co_await phone->hello();
    udpPort = static_cast<std::uint16_t>(hello.udp_port());
  });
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
  // Host states may come first; next() throws when nothing more comes in time.
  Envelope goodbye;
  pool.run([&]() -> asio::awaitable<void> {
    do {
      goodbye = co_await phone->next(10s);
    } while (!goodbye.has_host_goodbye());
  });
  EXPECT_EQ(goodbye.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  expectCleanExit(sent, "SIGTERM");
  EXPECT_FALSE(tcpPortAnswers(code.hostPort)) << "TCP port " << code.hostPort;
  EXPECT_FALSE(udpPortHeld(udpPort)) << "UDP port " << udpPort;
}

}  // namespace
}  // namespace vemora
