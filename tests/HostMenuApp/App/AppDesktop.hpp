#pragma once

// A desktop of one test's own for the tray application run as a process: an X
// display with a window manager, with or without a tray, system and session
// buses, and, where a test reads or drives the windows over AT-SPI, an
// accessibility bus. Everything the application does is seen from outside, as a
// user or a phone would see it.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/ProcessLauncher.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>

#include "support/X11TestWindow.hpp"

namespace vemora::test {

struct AppDesktopOptions {
  bool tray = true;
  // An X server without it takes no synthetic input: xdotool cannot drive it,
  // and the host may not control the mouse and keyboard.
  bool xtest = true;
  bool accessibilityBus = false;
  // Whom the application runs as (support/UnprivilegedUser.hpp), when not the
  // tester: its folders and session bus are theirs, and HOME lies in its folder.
  std::optional<ProgramUser> user = std::nullopt;
};

class AppDesktop {
 public:
  // Where the tray sits: a panel in the top left corner, 32 pixels high, as wide
  // as its icons. Its first icon is under this point.
  static constexpr int trayIconX = 12;
  static constexpr int trayIconY = 16;

  explicit AppDesktop(AppDesktopOptions options = {})
      : display_("1024x768x24",
                 options.xtest ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "XTEST"}),
        sessionBus_("session", options.user),
        user_(options.user) {
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    if (user_) {
      std::filesystem::create_directories(data_.path() / "home");
      giveToUser(data_.path());
    }
    ready_ = display_.answering() && display_.startWindowManager() && systemBus_.answering() && sessionBus_.answering();
    if (ready_ && options.tray) {
      display_.startClient({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                            "--SetDockType", "true", "--SetPartialStrut", "true"});
      ready_ = eventually([&] { return hasTray(); });
    }
    if (ready_ && options.accessibilityBus) {
      accessibility_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
          LaunchOptions{.environment = std::vector<std::string>{"DISPLAY=" + display_.name(),
                                                                "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address(),
                                                                "GSETTINGS_BACKEND=memory", "PATH=/usr/bin:/bin"}});
      ready_ = eventually([&] {
        return gdbusCall(sessionBus_.address(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
                   .exitStatus == 0;
      });
    }
  }

  bool ready() const { return ready_; }

  // The application's environment: this desktop's display and buses, private
  // folders for its settings, data and runtime files, and no audio server or
  // launch option taken over from the test's own environment; then `more`,
  // which replaces what it names.
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> variables = {"DISPLAY=" + display_.name(),
                                          "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(),
                                          "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address(),
                                          "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                          "XDG_CONFIG_HOME=" + (data_.path() / "config").string(),
                                          "XDG_DATA_HOME=" + (data_.path() / "data").string(),
                                          "GSETTINGS_BACKEND=memory",
                                          "AT_SPI_BUS_ADDRESS",
                                          "PULSE_SERVER",
                                          "WENDREL_HOST_DRY_RUN",
                                          "WENDREL_HOST_RECORD_EVENTS",
                                          "WENDREL_HOST_SKIP_ONBOARDING",
                                          "WENDREL_HOST_UI_TEST_PERMISSIONS",
                                          "WENDREL_HOST_USER_DEFAULTS_SUITE"};
    // Qt serves AT-SPI only when asked to, or when the desktop says assistive
    // technology is on.
    if (accessibility_) variables.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    if (user_) variables.push_back("HOME=" + (data_.path() / "home").string());
    for (const std::string& variable : more) {
      const std::string name = variable.substr(0, variable.find('='));
      std::erase_if(variables, [&](const std::string& set) { return set.substr(0, set.find('=')) == name; });
      variables.push_back(variable);
    }
    return variables;
  }

  const std::filesystem::path& folder() const { return data_.path(); }
  // Makes what the test put in the application's folders (its runtime, data
  // and settings folders) the user's it runs as, as a user's own files are.
  void giveToUser() const { giveToUser(data_.path()); }
  // The application's settings folder, and its settings file there.
  std::filesystem::path settingsFolder() const { return data_.path() / "config" / "Vemora"; }
  std::filesystem::path settingsFile() const { return settingsFolder() / "org.vemora.host.json"; }
  // What a user who has used the application before has stored: `json` is the
  // settings file's one object.
  void storeSettings(const std::string& json) const {
    std::filesystem::create_directories(settingsFolder());
    std::ofstream(settingsFile()) << json;
  }
  std::string storedSettings() const {
    std::ifstream file(settingsFile());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  const std::string& systemBusAddress() const { return systemBus_.address(); }
  // logind's mock with one active session, c1: an application started with
  // XDG_SESSION_ID=c1 then knows the session unlocked, and serves the commands
  // a locked one refuses.
  std::unique_ptr<DbusMock> startLogindMock() { return systemBus_.startLogindMock(); }
  const std::string& sessionBusAddress() const { return sessionBus_.address(); }

  // An XEmbed tray: a client owns the screen's tray selection.
  bool hasTray() const {
    Display* display = XOpenDisplay(display_.name().c_str());
    if (display == nullptr) return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
    XCloseDisplay(display);
    return owned;
  }

  // The icons docked in the tray: other clients' windows inside trayer's panel.
  // The window manager puts the panel in a frame of its own, so the whole tree
  // is searched, not only the top-level windows.
  int trayIcons() const {
    Display* display = XOpenDisplay(display_.name().c_str());
    if (display == nullptr) return -1;
    auto children = [&](Window window) {
      Window root = 0;
      Window parent = 0;
      Window* list = nullptr;
      unsigned int count = 0;
      std::vector<Window> result;
      if (XQueryTree(display, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
        result.assign(list, list + count);
        XFree(list);
      }
      return result;
    };
    // None for a window without a class (a frame, trayer's own sockets).
    auto isTrayers = [&](Window window) {
      XClassHint hint{};
      if (XGetClassHint(display, window, &hint) == 0) return std::optional<bool>();
      const bool trayers = std::string(hint.res_class).find("rayer") != std::string::npos;
      XFree(hint.res_name);
      XFree(hint.res_class);
      return std::optional<bool>(trayers);
    };
    int icons = 0;
    // Each window with whether it lies inside one of trayer's.
    std::vector<std::pair<Window, bool>> pending{{DefaultRootWindow(display), false}};
    while (!pending.empty()) {
      const auto [window, inTray] = pending.back();
      pending.pop_back();
      const std::optional<bool> trayers = isTrayers(window);
      if (inTray && trayers == false) {
        ++icons;
        continue;
      }
      for (Window child : children(window)) pending.emplace_back(child, inTray || trayers == true);
    }
    XCloseDisplay(display);
    return icons;
  }

  // xdotool on this display, as a user's clicks and keys; its standard output.
  CommandResult xdotool(const std::string& arguments) const {
    return runCommand("DISPLAY=" + display_.name() + " timeout 20 xdotool " + arguments + " 2>/dev/null");
  }

  // The id of the visible window titled exactly `title`, if there is one.
  std::optional<std::string> windowTitled(const std::string& title) const {
    CommandResult found = xdotool("search --onlyvisible --name '^" + title + "$'");
    if (found.exitStatus != 0 || found.output.empty()) return std::nullopt;
    return found.output.substr(0, found.output.find('\n'));
  }

  // Asks the window manager to close the window, as its close button does: it
  // then asks the application (WM_DELETE_WINDOW). Not with alt+F4: on a fresh
  // display the first synthetic key switches the keyboard the server reports,
  // the window manager grabs its keys again, and a press that comes meanwhile
  // reaches the window itself.
  bool closeWindow(const std::string& id) const {
    Display* display = XOpenDisplay(display_.name().c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(id);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    // From a pager or taskbar: the user's own request.
    event.xclient.data.l[1] = 2;
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XCloseDisplay(display);
    return sent != 0;
  }

  // The pairing URL of a QR code on the screen, read from a screenshot.
  std::optional<std::string> pairingURLOnScreen() const {
    const std::string shot = (data_.path() / "screen.png").string();
    if (runCommand("timeout 20 import -display " + display_.name() + " -window root " + shot + " 2>/dev/null")
            .exitStatus != 0) {
      return std::nullopt;
    }
    std::string read = runCommand("timeout 20 zbarimg --raw -q " + shot + " 2>/dev/null").output;
    std::string url = read.substr(0, read.find('\n'));
    if (!url.starts_with("vemora://pair?d=")) return std::nullopt;
    return url;
  }

  // The pairing URL as a user gets it: the tray menu's first item, pairing, shows
  // its QR code. Until the host is ready that item is disabled and the keys land
  // on the next one, which only shows the main window; so the user tries again.
  std::optional<std::string> pairingURLFromTrayMenu() const {
    return pairingURLAfter([&] {
      xdotool("mousemove " + std::to_string(trayIconX) + " " + std::to_string(trayIconY) +
              " click 1 sleep 0.5 key Down sleep 0.2 key Return");
    });
  }
  // The same from the pair button of `pid`'s main window, pressed over AT-SPI (a
  // desktop with the accessibility bus); the button waits for the host as well.
  std::optional<std::string> pairingURLFromMainWindow(pid_t pid, const std::string& pairButton) const {
    return pairingURLAfter([&] { pressAccessible(pid, "push button", pairButton); });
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

  // Over the accessibility bus: the role and name of every element of `pid`'s
  // windows that is on screen ("label\tname", line feeds as \n).
  std::vector<std::string> accessibleTexts(pid_t pid) const {
    std::istringstream lines(atspi("texts " + std::to_string(pid)));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) texts.push_back(line);
    return texts;
  }
  // Whether an element of `pid`'s windows on screen has that role and name.
  bool showsAccessible(pid_t pid, const std::string& role, const std::string& name) const {
    std::string escaped;
    for (char c : name) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    for (const std::string& text : accessibleTexts(pid)) {
      if (text == role + "\t" + escaped) return true;
    }
    return false;
  }
  // Presses (or toggles) the element on screen with that role and name, as
  // assistive technology does for a user; whether there was one.
  bool pressAccessible(pid_t pid, const std::string& role, const std::string& name) const {
    return atspi("press " + std::to_string(pid) + " " + shellQuoted(role) + " " + shellQuoted(name))
        .starts_with("done");
  }
  // Gives that element the keyboard focus; whether there was one.
  bool focusAccessible(pid_t pid, const std::string& role, const std::string& name) const {
    return atspi("focus " + std::to_string(pid) + " " + shellQuoted(role) + " " + shellQuoted(name))
        .starts_with("done");
  }

 private:
  // Chooses pairing until its QR code shows; its URL.
  std::optional<std::string> pairingURLAfter(const std::function<void()>& choosePairing) const {
    std::optional<std::string> url;
    for (int attempt = 0; attempt < 10 && !url; ++attempt) {
      choosePairing();
      eventually([&] { return (url = pairingURLOnScreen()).has_value(); }, std::chrono::seconds(5));
    }
    return url;
  }

  std::string atspi(const std::string& arguments) const {
    const auto script = sourceDirectory() / "tests" / "HostMenuApp" / "App" / "atspi_app.py";
    return runCommand("env -u AT_SPI_BUS_ADDRESS DISPLAY=" + display_.name() +
                      " DBUS_SESSION_BUS_ADDRESS=" + shellQuoted(sessionBus_.address()) +
                      " timeout 30 /usr/bin/python3 " + shellQuoted(script.string()) + " " + arguments + " 2>/dev/null")
        .output;
  }

  // `folder` and all it holds, and the runtime folder, the user's; links
  // themselves, not followed.
  void giveToUser(const std::filesystem::path& folder) const {
    if (!user_) return;
    for (const std::filesystem::path& top : {folder, runtime_.path()}) {
      ::lchown(top.c_str(), user_->uid, user_->gid);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        ::lchown(entry.path().c_str(), user_->uid, user_->gid);
      }
    }
  }

  TemporaryDirectory data_;
  TemporaryDirectory runtime_;
  PrivateDisplay display_;
  PrivateBus systemBus_{"system"};
  PrivateBus sessionBus_;
  std::optional<ProgramUser> user_;
  std::unique_ptr<ChildProcess> accessibility_;
  bool ready_ = false;
};

// The ports `pid` listens on, TCP and UDP ("tcp 40123", "udp 40124"): the
// kernel's socket tables, for the sockets the process holds.
inline std::set<std::string> listeningPorts(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process / "fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> ports;
  // A TCP socket that listens, a UDP socket that is bound and not connected.
  for (const auto& [table, protocol, state] : {std::tuple{"tcp", "tcp", "0A"}, std::tuple{"tcp6", "tcp", "0A"},
                                               std::tuple{"udp", "udp", "07"}, std::tuple{"udp6", "udp", "07"}}) {
    std::ifstream file(process / "net" / table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, socketState, queues, timer, retransmits, user, timeout, inode;
      fields >> slot >> local >> remote >> socketState >> queues >> timer >> retransmits >> user >> timeout >> inode;
      if (socketState != state || !inodes.contains(inode)) continue;
      ports.insert(std::string(protocol) + " " +
                   std::to_string(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

}  // namespace vemora::test

#define REQUIRE_APP_DESKTOP(desktop)                                                                          \
  if (!(desktop).ready()) {                                                                                   \
    if (vemora::test::testDesktopRequired()) FAIL() << "Xvfb, openbox, trayer, at-spi or dbus-daemon failed"; \
    GTEST_SKIP() << "Xvfb, openbox, trayer, at-spi or dbus-daemon is missing";                                \
  }
