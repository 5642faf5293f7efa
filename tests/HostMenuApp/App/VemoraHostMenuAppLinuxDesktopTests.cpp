// The tray application where it meets the Linux desktop, run as a user runs it on
// a desktop of each test's own and watched from outside: one application per
// settings folder (also through a flood of launches), the folders it takes or
// refuses, the nearby-devices permission guarding discovery only, the
// permission texts after their button, showing the data folder, no opening at
// login for a program under the shared /tmp nor through another user's link at
// the autostart folder, settings that cannot be saved said once, and a port of
// the host's that another program holds. Windows are
// read and driven over AT-SPI where a test needs their texts, the host's ports
// are read from the kernel's socket tables, and the Avahi daemon is a mock on the
// desktop's own system bus (only one real daemon may run on a machine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Support/FileDescriptor.hpp"
#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HostMenuApp/App/linux/SettingsFolderInstanceLock.hpp"
#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/support/FolderHandler.hpp"
#include "support/AnotherUser.hpp"
#include "support/FifoWatchdog.hpp"
#include "support/IoThreadPool.hpp"
#include "support/NetworkNamespace.hpp"
#include "support/PlainLine.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
#include "support/UnprivilegedUser.hpp"
#include "support/WholeFile.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using AppProcess = test::HeadlessHostProcess;
using Stream = AppProcess::Stream;
using Lock = SettingsFolderInstanceLock;
using Envelope = Vemora_V1_Envelope;
using Clock = std::chrono::steady_clock;

const std::string mainWindowTitle = "Vemora";

std::string text(std::string_view key) { return L10n::string(key); }

long long millisecondsSince(Clock::time_point start) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The host listens on its TCP and its UDP port.
bool hostListens(pid_t pid) {
  int tcp = 0;
  int udp = 0;
  for (const std::string& port : test::listeningPorts(pid)) (port.starts_with("tcp") ? tcp : udp) += 1;
  return tcp == 1 && udp == 1;
}

std::optional<bool> storedBoolean(const AppDesktop& desktop, const std::string& key) {
  const nlohmann::json settings = nlohmann::json::parse(desktop.storedSettings(), nullptr, false);
  if (!settings.is_object() || !settings.contains(key) || !settings[key].is_boolean()) return std::nullopt;
  return settings[key].get<bool>();
}

// Launches as fast as a process can make them: connections to the first's
// hand-over socket, each closed at once, from a few threads until it ends.
class HandOverFlood {
 public:
  explicit HandOverFlood(const std::filesystem::path& socket) {
    for (int thread = 0; thread < 3; ++thread) threads_.emplace_back([this, socket] { flood(socket); });
  }
  HandOverFlood(const HandOverFlood&) = delete;
  HandOverFlood& operator=(const HandOverFlood&) = delete;
  ~HandOverFlood() { stop(); }

  void stop() {
    stopping_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::uint64_t connections() const { return connections_; }

 private:
  void flood(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
    while (!stopping_) {
      // Not waiting when the first's backlog is full: a flood does not wait.
      FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ++connections_;
      }
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> connections_{0};
  std::vector<std::thread> threads_;
};

class VemoraHostMenuAppLinuxDesktopTest : public ::testing::Test {
 protected:
  // The application on `desktop`, its state in this test's folder, with
  // `arguments` and the desktop's environment and `environment`.
  std::unique_ptr<AppProcess> launch(const AppDesktop& desktop, std::vector<std::string> arguments = {},
                                     const std::vector<std::string>& environment = {}) {
    arguments.push_back("--state-dir=" + stateDirectory().string());
    return std::make_unique<AppProcess>(trayApp.string(), arguments, desktop.environment(environment));
  }
  // As a returning user has it: onboarding done, both permissions counted as
  // granted, so that the host starts at once.
  std::unique_ptr<AppProcess> launchReady(const AppDesktop& desktop) {
    return launch(desktop, {"--skip-onboarding", "--ui-test-permissions"});
  }

  std::filesystem::path stateDirectory() const { return state.path() / "state"; }

  // Runs the application from a place where only we and root can change it, as
  // it is installed, so that opening at login is not refused for the program
  // before anything else is looked at: the build's own, or, for a build where
  // another user could put a program at its path (under the shared /tmp), its
  // programs placed in a fresh folder in root's home. False when there is none.
  bool runFromAPlaceOthersCannotChange() {
    if (!MainAppLoginItemService::whyOthersCouldReplaceProgram(trayApp)) return true;
    const passwd* root = ::getpwuid(0);
    if (::geteuid() != 0 || root == nullptr) return false;
    placedPrograms.emplace(test::withSiblings(trayApp, {"vemora-image-decoder", "vemora-now-playing-adapter"}),
                           root->pw_dir);
    trayApp = (*placedPrograms)[trayApp.filename()];
    return !MainAppLoginItemService::whyOthersCouldReplaceProgram(trayApp);
  }

  // A phone paired from the QR code that the tray menu's pairing shows, having
  // said hello.
  std::shared_ptr<test::TestPhone> pairFromTrayMenu(const AppDesktop& desktop) {
    const std::optional<std::string> url = desktop.pairingURLFromTrayMenu();
    if (!url) {
      ADD_FAILURE() << "no pairing QR code on the screen";
      return nullptr;
    }
    const test::PairingCode code = test::parsePairingURL(*url);
    std::shared_ptr<test::TestPhone> phone;
    pool.run([&]() -> asio::awaitable<void> {
      phone = co_await test::TestPhone::paired(code);
      co_await phone->hello();
    });
    return phone;
  }

  // Sets the clipboard, which is written on the GUI thread; the answer to it
  // (an acknowledgement or an error), or none within `within`. Prints how long
  // the phone waited.
  std::optional<Envelope> setClipboard(test::TestPhone& phone, std::uint64_t requestID, const std::string& text,
                                       std::chrono::milliseconds within) {
    Envelope set = test::phoneEnvelope(v1::MESSAGE_TYPE_CLIPBOARD_SET, requestID, 1);
    set.mutable_clipboard_set()->set_text(text);
    const auto sent = Clock::now();
    const auto deadline = sent + within;
    std::optional<Envelope> answer;
    pool.run([&]() -> asio::awaitable<void> {
      co_await phone.send(set);
      try {
        do {
          answer = co_await phone.next(
              std::max(1ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
        } while (!(answer->has_ack() && answer->ack().acked_request_id() == requestID) &&
                 !(answer->has_error() && answer->error().failed_request_id() == requestID));
      } catch (const std::exception&) {
        answer.reset();
      }
    });
    std::printf("The phone waited %lld ms for the clipboard set's answer.\n", millisecondsSince(sent));
    return answer;
  }

  // Opens the settings window from the main window once it shows, as the
  // user's ctrl+comma does; whether it could.
  static bool openSettings(const AppDesktop& desktop) {
    std::optional<std::string> window;
    if (!test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s)) {
      return false;
    }
    return desktop.xdotool("windowactivate --sync " + *window + " key --clearmodifiers ctrl+comma").exitStatus == 0;
  }

  // The exit status, once all the application wrote is in its lines.
  static std::optional<int> exitStatusOf(AppProcess& app) {
    std::optional<int> status = app.waitForExit(40s);
    if (status) app.waitForEndOfOutput(5s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // Ends the application as a user's quit does, and expects a clean end.
  static void quit(AppProcess& app) {
    app.signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(app), 0);
  }

  test::TemporaryDirectory state;
  test::IoThreadPool pool{2};
  std::optional<test::ReachablePrograms> placedPrograms;
  std::filesystem::path trayApp = VEMORA_TRAY_APP_PATH;
};

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ASecondLaunchHandsOverToTheFirstWhichShowsItsWindowAndAloneHoldsTheHost) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  auto first = launchReady(desktop);
  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s))
      << "the main window did not come up";
  ASSERT_TRUE(test::eventually([&] { return hostListens(first->pid()); }, 40s)) << "the host did not start";
  const std::set<std::string> ports = test::listeningPorts(first->pid());
  ASSERT_TRUE(test::eventually([&] { return desktop.trayIcons() == 1; }));

  // The user closed the main window; the tray keeps the application.
  ASSERT_TRUE(desktop.closeWindow(*window));
  ASSERT_TRUE(test::eventually([&] { return !desktop.windowTitled(mainWindowTitle); }));

  auto second = launchReady(desktop);
  const auto launched = Clock::now();
  EXPECT_EQ(exitStatusOf(*second), 0);
  std::printf("The second launch ended after %lld ms.\n", millisecondsSince(launched));
  EXPECT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }))
      << "the first shows its main window again";
  EXPECT_EQ(desktop.trayIcons(), 1);
  EXPECT_EQ(test::listeningPorts(first->pid()), ports) << "the first's host goes on as it was";
  EXPECT_TRUE(test::listeningPorts(second->pid()).empty());

  // A first that does not answer (stopped, as a hung process would be).
  first->signal(SIGSTOP);
  auto third = launchReady(desktop);
  const auto unanswered = Clock::now();
  EXPECT_EQ(exitStatusOf(*third), 1);
  std::printf("The launch that found no answer ended after %lld ms.\n", millisecondsSince(unanswered));
  const AppProcess::Lines said = third->lines(AppProcess::Stream::error);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("did not answer"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(desktop.settingsFolder().string()), std::string::npos) << said[0];
  first->signal(SIGCONT);

  quit(*first);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, TheFirstSetsItsLooseFoldersAndALinkAtTheLockRightAndASecondStillHandsOver) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path settings = desktop.settingsFolder();
  for (const std::filesystem::path& folder : {settings, stateDirectory()}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  }
  const std::filesystem::path elsewhere = desktop.folder() / "elsewhere";
  std::ofstream(elsewhere) << "not ours";
  std::filesystem::create_symlink(elsewhere, settings / Lock::lockFileName);

  auto first = launchReady(desktop);
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s))
      << "the main window did not come up";
  EXPECT_EQ(test::permissionBits(settings), 0700u);
  EXPECT_EQ(test::permissionBits(stateDirectory()), 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(settings / Lock::lockFileName)))
      << "the lock file took the link's place";
  EXPECT_EQ(test::readWholeFile(elsewhere), bytesOf("not ours"));

  auto second = launchReady(desktop);
  EXPECT_EQ(exitStatusOf(*second), 0);
  EXPECT_EQ(second->lines(AppProcess::Stream::error),
            AppProcess::Lines{"vemora-host: already running; its window was brought forward."});
  quit(*first);
}

// An older run left the lock file 0644 in a folder open to all, and another
// user opened it then. Once the folder is tightened they hold the lock through
// that descriptor: the launch replaces the file, starts, and its lock is the
// one a second launch finds.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, ALockFileAnotherUserHoldsThroughAnOldDescriptorIsReplacedAndTheLaunchStarts) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path settings = desktop.settingsFolder();
  const std::filesystem::path lockFile = settings / Lock::lockFileName;
  std::filesystem::create_directories(settings);
  ASSERT_EQ(::chmod(settings.c_str(), 0755), 0);
  std::ofstream(lockFile) << "";
  ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
  const FileDescriptor theirs(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(theirs);
  ASSERT_EQ(::flock(theirs.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0700), 0);

  auto first = launchReady(desktop);
  ASSERT_TRUE(test::eventually([&] { return hostListens(first->pid()); }, 40s))
      << testing::PrintToString(first->lines(AppProcess::Stream::error));
  EXPECT_EQ(test::permissionBits(lockFile), 0600u);
  auto second = launchReady(desktop);
  EXPECT_EQ(exitStatusOf(*second), 0);
  EXPECT_EQ(second->lines(AppProcess::Stream::error),
            AppProcess::Lines{"vemora-host: already running; its window was brought forward."});
  quit(*first);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, AFolderOrFileOthersCouldChangeOrALockThatCannotBeTakenStopsTheLaunch) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path settings = desktop.settingsFolder();
  const std::filesystem::path devices = stateDirectory() / "trusted-devices.json";
  const std::filesystem::path deployment = state.path() / "deployment.json";
  const auto writeOpenToAll = [](const std::filesystem::path& file) {
    std::ofstream(file) << "{}";
    return ::chmod(file.c_str(), 0666) == 0;
  };
  struct Case {
    const char* name;
    std::filesystem::path folder;
    // Makes the folder what the case says; false when this user cannot.
    std::function<bool()> prepare;
    std::string says;
    std::vector<std::string> environment = {};
  };
  const std::vector<Case> cases = {
      {"a folder at the lock's name", settings,
       [&] { return std::filesystem::create_directories(settings / Lock::lockFileName); },
       "the settings folder " + settings.string() + " cannot be locked (" + (settings / Lock::lockFileName).string() +
           ": Is a directory); without the lock a second launch could run beside this one"},
      {"another user's settings folder", settings, [&] { return test::handToAnotherUser(settings); },
       "the settings folder " + settings.string() + " belongs to another user (uid " + test::anotherUid +
           ") and is not used"},
      {"another user's state folder", stateDirectory(), [&] { return test::handToAnotherUser(stateDirectory()); },
       "the state folder " + stateDirectory().string() + " belongs to another user (uid " + test::anotherUid +
           ") and is not used"},
      {"another user's file in our state folder", stateDirectory(),
       [&] {
         std::ofstream(stateDirectory() / "trusted-devices.json") << "{}";
         return test::handToAnotherUser(stateDirectory() / "trusted-devices.json");
       },
       "the state folder " + stateDirectory().string() +
           " is not used: " + (stateDirectory() / "trusted-devices.json").string() +
           " in it belongs to another user (uid " + test::anotherUid +
           "). Another user could have added a phone to it: remove it and "
           "pair the phones again"},
      {"our own device file that others can write", stateDirectory(), [&] { return writeOpenToAll(devices); },
       "the state folder " + stateDirectory().string() + " is not used: " + devices.string() +
           " in it can be written by other users (mode 0666). Another user could have added a phone to it: remove it "
           "and pair the phones again"},
      {"a deployment file that others can write",
       stateDirectory(),
       [&] { return writeOpenToAll(deployment); },
       "the deployment file " + deployment.string() +
           ", which other users can write to (mode 0666), is not used. Another user could have changed it, and a "
           "chmod does not shut out one who kept it open: remove it and ask whoever provided it for it again",
       {"WENDREL_HOST_DEPLOYMENT_FILE=" + deployment.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings);
    std::filesystem::remove_all(stateDirectory());
    std::filesystem::create_directories(c.folder);
    if (!c.prepare()) GTEST_SKIP() << "only root can give a folder to another user";
    // Twice: no launch runs without the lock, so none is there to hand over to.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"}, c.environment);
      EXPECT_EQ(exitStatusOf(*app), 1);
      EXPECT_EQ(app->lines(AppProcess::Stream::error), AppProcess::Lines{"vemora-host: " + c.says + "."});
    }
  }
}

// The first launch turns opening at login on, naming the program by its path.
// Once a build under the shared /tmp is gone, anyone may put a program of theirs
// at that path, and the session would start it at the user's next login.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, AFirstLaunchOfAProgramUnderTheSharedTmpWritesNoAutostartEntryAndSaysWhy) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  test::TemporaryDirectory build("/tmp");
  const std::filesystem::path program = build.path() / "vemora-host";
  std::error_code linked;
  std::filesystem::create_hard_link(VEMORA_TRAY_APP_PATH, program, linked);
  if (linked) std::filesystem::copy_file(VEMORA_TRAY_APP_PATH, program);

  AppProcess app(program.string(), {"--state-dir=" + stateDirectory().string()}, desktop.environment());
  const std::string why = "login-item.change.failed: Open at login stays off: the program " + program.string() +
                          " lies under /tmp, which other users can write to (mode ";
  const std::optional<std::string> said = app.waitForLine(
      AppProcess::Stream::error, [&](const std::string& line) { return line.starts_with(why); }, 0, 40s);
  ASSERT_TRUE(said.has_value()) << testing::PrintToString(app.lines(AppProcess::Stream::error));
  EXPECT_TRUE(said->ends_with("): once it is gone, another user could put a program at its path.")) << *said;
  EXPECT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s))
      << "the application goes on without it";
  EXPECT_EQ(storedBoolean(desktop, "openAtLoginDefaultApplied"), true);
  EXPECT_FALSE(std::filesystem::exists(desktop.folder() / "config" / "autostart" / "vemora-host.desktop"));
  quit(app);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, AFloodOfLaunchesAtTheHandOverSocketKeepsNoPhoneWaiting) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  const std::unique_ptr<test::DbusMock> logind = desktop.startLogindMock();
  ASSERT_TRUE(logind->answering());
  auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"}, {"XDG_SESSION_ID=c1"});
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s))
      << "the main window did not come up";
  const std::shared_ptr<test::TestPhone> phone = pairFromTrayMenu(desktop);
  ASSERT_NE(phone, nullptr);

  HandOverFlood flood(desktop.settingsFolder() / Lock::socketFileName);
  ASSERT_TRUE(test::eventually([&] { return flood.connections() >= 1000; })) << "the flood did not get going";

  // The clipboard is written on the GUI thread, which also answers the launches.
  const std::uint64_t before = flood.connections();
  const std::optional<Envelope> answer = setClipboard(*phone, 41, "sent during the flood", 10s);
  const std::uint64_t during = flood.connections() - before;
  std::printf("The flood made %llu connections meanwhile.\n", static_cast<unsigned long long>(during));
  ASSERT_TRUE(answer.has_value()) << "no answer within 10 s while the flood ran";
  EXPECT_TRUE(answer->has_ack()) << answer->DebugString();
  EXPECT_GT(during, 0u) << "the flood still ran";

  flood.stop();
  quit(*app);
}

// Qt looks up icons of its own in the desktop's icon themes (a message box's
// warning, the standard buttons, a text field's menu), and cursors in the cursor
// themes beside them: were it to open one on the GUI thread, a FIFO there would
// stop the application and every phone command that waits for that thread.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, FifosInTheIconAndCursorThemesKeepNeitherTheRemovalQuestionNorAPhoneWaiting) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path home = desktop.folder() / "home";
  const std::filesystem::path fifos[] = {
      desktop.folder() / "data" / "icons" / "hicolor" / "scalable" / "status" / "dialog-warning.png",
      home / ".icons" / "default" / "cursors" / "left_ptr"};
  std::vector<std::unique_ptr<test::FifoWatchdog>> watchdogs;
  for (const std::filesystem::path& fifo : fifos) {
    std::filesystem::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    watchdogs.push_back(std::make_unique<test::FifoWatchdog>(fifo));
  }
  const std::unique_ptr<test::DbusMock> logind = desktop.startLogindMock();
  ASSERT_TRUE(logind->answering());
  auto app =
      launch(desktop, {"--skip-onboarding", "--ui-test-permissions"}, {"XDG_SESSION_ID=c1", "HOME=" + home.string()});
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s))
      << "the main window did not come up";
  const std::shared_ptr<test::TestPhone> phone = pairFromTrayMenu(desktop);
  ASSERT_NE(phone, nullptr);

  // The pairing sheet closes once the phone is the active client; the phone's
  // details then offer its removal, which asks first.
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(app->pid(), "push button", text("device_details_action")); }, 20s));
  ASSERT_TRUE(
      test::eventually([&] { return desktop.pressAccessible(app->pid(), "push button", text("common_remove")); }, 20s));
  const std::string question = L10n::format(l10n_format::removeDeviceNameTitle, "Test Phone");
  EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", question); }, 20s))
      << "what the application shows: " << testing::PrintToString(desktop.accessibleTexts(app->pid()));

  const std::optional<Envelope> answer = setClipboard(*phone, 42, "sent while the question shows", 10s);
  ASSERT_TRUE(answer.has_value()) << "no answer within 10 s while the question showed";
  EXPECT_TRUE(answer->has_ack()) << answer->DebugString();
  EXPECT_TRUE(desktop.showsAccessible(app->pid(), "label", question)) << "the question went";

  quit(*app);
  for (std::size_t i = 0; i < watchdogs.size(); ++i) {
    EXPECT_FALSE(watchdogs[i]->stop()) << "the application waited at " << fifos[i];
  }
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ASettingChangedInTheRunningAppIsNotRevertedByASecondLaunch) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  auto first = launchReady(desktop);

  // The user turns discovery off in the settings window, and confirms.
  ASSERT_TRUE(openSettings(desktop));
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(first->pid(), "page tab", text("settings_network_tab")); }, 20s));
  // Focused, then switched with the space bar, as a keyboard user does.
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.focusAccessible(first->pid(), "check box", text("automatic_discovery_toggle")); }, 20s));
  ASSERT_EQ(desktop.xdotool("key --clearmodifiers space").exitStatus, 0);
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(first->pid(), "push button", text("common_turn_off")); }, 20s));
  ASSERT_TRUE(test::eventually([&] { return storedBoolean(desktop, "enableMdns") == false; }));

  auto second = launchReady(desktop);
  EXPECT_EQ(exitStatusOf(*second), 0);
  // Anything still to be written is written by the first, from its own values.
  test::eventually([] { return false; }, 1s);
  EXPECT_EQ(storedBoolean(desktop, "enableMdns"), false) << desktop.storedSettings();
  quit(*first);
  EXPECT_EQ(storedBoolean(desktop, "enableMdns"), false) << desktop.storedSettings();
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, WithDiscoveryOffTheHostListensWithoutAnAvahiDaemon) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  // Never through the nearby-devices step: no daemon ever answered.
  desktop.storeSettings(R"({"hasCompletedOnboarding": true, "enableMdns": false})");
  auto app = launch(desktop);
  const auto launched = Clock::now();
  ASSERT_TRUE(test::eventually([&] { return hostListens(app->pid()); }, 40s)) << "the host did not start";
  std::printf("The host listened %lld ms after the launch.\n", millisecondsSince(launched));
  quit(*app);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, WithDiscoveryOnTheHostComesUpOnceTheAvahiDaemonStartsWithoutInput) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  desktop.storeSettings(R"({"hasCompletedOnboarding": true, "localNetworkPromptCompleted": true})");
  auto app = launch(desktop);
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s));
  // The launch's own check finds no daemon at once; nothing starts meanwhile.
  test::eventually([] { return false; }, 3s);
  ASSERT_TRUE(test::listeningPorts(app->pid()).empty()) << "no host without discovery";

  test::DbusMock daemon(
      desktop.systemBusAddress(), true,
      {"--template", (test::sourceDirectory() / "tests/HostMenuApp/App/avahi_daemon_mock.py").string()},
      "org.freedesktop.Avahi");
  ASSERT_TRUE(daemon.answering());
  const auto onTheBus = Clock::now();
  EXPECT_TRUE(test::eventually([&] { return hostListens(app->pid()); }, 5s))
      << "the host is not up 5 s after the daemon took its name";
  std::printf("The host listened %lld ms after the daemon took its name on the bus.\n", millisecondsSince(onTheBus));
  quit(*app);
}

// On a first start, onboarding's nearby-devices step needs setup while no
// Avahi daemon runs, before anything was checked; the daemon taking its name is
// checked at once, and the step shows it ready without a click.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, AtOnboardingsNearbyDevicesStepTheAvahiDaemonStartingIsFoundWithoutAClick) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  auto app = launch(desktop);
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(app->pid(), "push button", text("common_get_started")); }, 40s));
  // The mouse and keyboard are allowed on this display.
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(app->pid(), "push button", text("common_continue")); }, 20s));
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.showsAccessible(app->pid(), "label", text("onboarding_nearby_devices_title")); }, 20s));
  EXPECT_TRUE(desktop.showsAccessible(app->pid(), "label", text("common_needs_setup")))
      << testing::PrintToString(desktop.accessibleTexts(app->pid()));

  test::DbusMock daemon(
      desktop.systemBusAddress(), true,
      {"--template", (test::sourceDirectory() / "tests/HostMenuApp/App/avahi_daemon_mock.py").string()},
      "org.freedesktop.Avahi");
  ASSERT_TRUE(daemon.answering());
  EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", text("common_ready")); }, 10s))
      << "what the application shows: " << testing::PrintToString(desktop.accessibleTexts(app->pid()));
  EXPECT_FALSE(desktop.showsAccessible(app->pid(), "label", text("common_needs_setup")));
  quit(*app);
}

// Skipping onboarding counts it as done, but grants nothing: on a first start,
// with nearby devices never allowed (and no Avahi daemon either), the host
// waits and no error is shown, as when onboarding runs; one line on standard
// error says what the host waits for, once, however often the gate runs again.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, SkippingOnboardingWithAPermissionMissingSaysOnceWhatTheHostWaitsFor) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  auto app = launch(desktop, {"--skip-onboarding"});
  auto waits = [](const std::string& line) {
    return line.starts_with("The host waits for the nearby-devices permission: ");
  };
  EXPECT_TRUE(app->waitForLine(Stream::error, waits, 0, 40s)) << testing::PrintToString(app->lines(Stream::error));
  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s));
  // Activating the window runs the gate again, as the status refresh does.
  ASSERT_EQ(desktop.xdotool("windowactivate --sync " + *window).exitStatus, 0);
  test::eventually([] { return false; }, 3s);
  const AppProcess::Lines errors = app->lines(Stream::error);
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), waits), 1) << testing::PrintToString(errors);
  EXPECT_TRUE(test::listeningPorts(app->pid()).empty()) << "the host started";
  quit(*app);
}

// A system bus address is the environment's: the line that says the Avahi
// daemon cannot be watched shows what the bus library made of it escaped, and
// every line stays one line of text. The address reaches no bus at all, so the
// app runs as outside tests, where the bus library itself reads it (in a test
// run the app refuses any address but a private socket's, in words of its own).
// The bus library takes a ';' as the end of one address of a list and names
// only the last one it tried: this address holds none.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, WhatTheBusLibrarySaysOfTheSystemBusAddressReachesTheLinesEscaped) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  auto app = launch(desktop, {},
                    {"DBUS_SYSTEM_BUS_ADDRESS=unix:nonsense=\x1b]2\x07\x1b[2J\u202eowned", "VEMORA_SOURCE_DIR",
                     "VEMORA_TEST_DESKTOP"});
  auto unwatched = [](const std::string& line) { return line.starts_with("avahi.watch.unavailable: "); };
  const std::optional<std::string> said = app->waitForLine(Stream::error, unwatched, 0, 40s);
  ASSERT_TRUE(said.has_value()) << testing::PrintToString(app->lines(Stream::error));
  EXPECT_TRUE(said->starts_with("avahi.watch.unavailable: cannot connect to the system bus: ")) << *said;
  EXPECT_NE(said->find("unix:nonsense=\\x1b]2\\x07\\x1b[2J\\u202eowned"), std::string::npos) << *said;
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s));
  for (const std::string& line : app->lines(Stream::error)) EXPECT_TRUE(test::isPlainLine(line)) << line;
  quit(*app);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, AfterTheBannersButtonThePermissionTextsNameWhatIsMissing) {
  struct Case {
    const char* name;
    bool xtest;
    const char* settings;
    const char* banner;
    const char* missing;
  };
  const std::vector<Case> cases = {
      {"an X server without XTEST", false, R"({"hasCompletedOnboarding": true, "enableMdns": false})",
       "permission_mouse_keyboard_banner", "permission_mouse_keyboard_xtest_missing_body"},
      {"no Avahi daemon", true, R"({"hasCompletedOnboarding": true, "localNetworkPromptCompleted": true})",
       "permission_nearby_devices_banner", "permission_nearby_devices_avahi_missing_body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppDesktop desktop({.xtest = c.xtest, .accessibilityBus = true});
    REQUIRE_APP_DESKTOP(desktop);
    desktop.storeSettings(c.settings);
    auto app = launch(desktop);
    ASSERT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", text(c.banner)); }, 40s))
        << "no banner";
    EXPECT_FALSE(desktop.showsAccessible(app->pid(), "label", text(c.missing)));

    ASSERT_TRUE(desktop.pressAccessible(app->pid(), "push button", text("common_open_settings")));
    EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", text(c.missing)); }, 20s))
        << "what the settings window shows: " << testing::PrintToString(desktop.accessibleTexts(app->pid()));
    quit(*app);
  }
}

// Any user can take the host's fixed ports before the application starts. The
// application as installed then runs in a network namespace of its own, where
// another program holds one of them, so that the machine's own ports are left
// alone.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, WithAPortTakenTheAppSaysWhichAndWhyOnceAndShowsItInTheWindowAndTheSheet) {
  struct Case {
    const char* protocol;
    const char* port;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"tcp", "54321", "Could not listen on TCP port 54321: Address already in use."},
      {"udp", "54322", "Could not listen on UDP port 54322: Address already in use."},
  };
  const std::string holdPort = (test::sourceDirectory() / "tests/HostMenuApp/App/hold_port.py").string();
  // In a user namespace of an ordinary user's own, root's folders would show as
  // another user's, and the app would rightly refuse its state folder.
  if (auto missing = test::missingRootNetworkNamespace()) GTEST_SKIP() << *missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    AppDesktop desktop({.accessibilityBus = true});
    REQUIRE_APP_DESKTOP(desktop);
    desktop.storeSettings(R"({"enableMdns": false})");
    AppProcess app("/usr/bin/unshare",
                   {"--net", "--", "/usr/bin/python3", holdPort, c.protocol, c.port, VEMORA_INSTALLED_TRAY_APP_PATH,
                    "--state-dir=" + stateDirectory().string(), "--skip-onboarding", "--ui-test-permissions"},
                   desktop.environment());
    const std::string said = "The host could not start: " + std::string(c.reason);
    auto isSaid = [&](const std::string& line) { return line == said; };
    EXPECT_TRUE(app.waitForLine(Stream::error, isSaid, 0, 40s));

    const std::string banner = L10n::format(l10n_format::hostNotRunningBanner, c.reason);
    EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app.pid(), "label", banner); }, 20s))
        << testing::PrintToString(desktop.accessibleTexts(app.pid()));
    // The pairing sheet, which needs the host, says why it has no code.
    ASSERT_TRUE(desktop.pressAccessible(app.pid(), "push button", text("pair_device")));
    const std::string sheet =
        L10n::format(l10n_format::failedBodyWithReason, text("pairing_code_create_failed_body"), c.reason);
    EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app.pid(), "label", sheet); }, 20s))
        << testing::PrintToString(desktop.accessibleTexts(app.pid()));

    const AppProcess::Lines errors = app.lines(Stream::error);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(), isSaid), 1) << "the retries said it again";
    quit(app);
  }
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ShowDataFolderWithoutAFileManagerOpensItWithTheFolderHandlerOrSaysWhereItIs) {
  for (bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler ? "a default application for folders" : "nothing that opens folders");
    AppDesktop desktop({.accessibilityBus = true});
    REQUIRE_APP_DESKTOP(desktop);
    std::filesystem::create_directories(stateDirectory());
    // No file manager on the session bus; the desktop's applications are the
    // test's alone.
    std::optional<test::FolderHandler> folderHandler;
    if (withHandler) {
      folderHandler.emplace(desktop.folder() / "data", desktop.folder() / "config", desktop.folder() / "opened");
    }
    auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"},
                      {"XDG_DATA_DIRS=" + (desktop.folder() / "system").string()});
    ASSERT_TRUE(openSettings(desktop));
    ASSERT_TRUE(test::eventually(
        [&] { return desktop.pressAccessible(app->pid(), "push button", text("settings_open_folder")); }, 20s));

    if (withHandler) {
      EXPECT_TRUE(test::eventually([&] { return folderHandler->opened(); }, 20s));
      EXPECT_EQ(folderHandler->openedPath(), stateDirectory().string());
    } else {
      const std::string failure = L10n::format(l10n_format::openFolderFailedBody, stateDirectory().string());
      EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", failure); }, 20s))
          << testing::PrintToString(desktop.accessibleTexts(app->pid()));
    }
    quit(*app);
  }
}

// A settings file kept as a link, into the user's dotfiles say, is never
// written through: the settings changed in the run hold for the run, and that
// is said once, not at every change.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, SettingsThatCannotBeSavedAreSaidOnceNotAtEveryChange) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path dotfiles = desktop.folder() / "dotfiles.json";
  std::ofstream(dotfiles) << "{}";
  std::filesystem::create_directories(desktop.settingsFolder());
  std::filesystem::create_symlink(dotfiles, desktop.settingsFile());

  // The launch stores that opening at login was offered; then the user asks
  // for the welcome again, which changes two settings more.
  auto app = launchReady(desktop);
  ASSERT_TRUE(openSettings(desktop));
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(app->pid(), "push button", text("settings_show_welcome")); }, 20s));
  quit(*app);

  const AppProcess::Lines said = app->lines(Stream::error);
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const std::string& line) { return line.find("could not be saved") != std::string::npos; }),
            1)
      << testing::PrintToString(said);
  EXPECT_EQ(test::readWholeFile(dotfiles), bytesOf("{}"));
}

// The autostart folder is checked as our own folders are: through another
// user's link there, the entry is neither written into their folder at the
// first launch nor read or removed there when the user switches opening at
// login, and a line says why.
TEST_F(VemoraHostMenuAppLinuxDesktopTest, OpenAtLoginNeverWritesOrRemovesAnEntryThroughAnotherUsersLink) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  const std::filesystem::path theirs = desktop.folder() / "theirs";
  const std::filesystem::path autostart = desktop.folder() / "config" / "autostart";
  std::filesystem::create_directories(theirs);
  std::filesystem::create_directories(autostart.parent_path());
  std::filesystem::create_directory_symlink(theirs, autostart);
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs);
  REQUIRE_HANDING_TO_ANOTHER_USER(autostart);
  ASSERT_TRUE(runFromAPlaceOthersCannotChange()) << trayApp;
  const std::string refused = "login-item.change.failed: Open at login stays off: the autostart folder " +
                              autostart.string() + " is a symbolic link of another user (uid " + test::anotherUid +
                              ") and is not followed.";
  auto isRefused = [&](const std::string& line) { return line == refused; };

  // The first launch turns opening at login on.
  auto first = launchReady(desktop);
  EXPECT_TRUE(first->waitForLine(Stream::error, isRefused, 0, 40s))
      << testing::PrintToString(first->lines(Stream::error));
  EXPECT_TRUE(std::filesystem::is_empty(theirs)) << "an entry was written into their folder";
  quit(*first);

  // An entry there, of theirs, names this program; the user switches opening
  // at login in the settings window.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Vemora\nExec=\"" + trayApp.string() + "\"\n";
  std::ofstream(theirs / "vemora-host.desktop") << entry;
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs / "vemora-host.desktop");
  auto app = launchReady(desktop);
  ASSERT_TRUE(openSettings(desktop));
  // Focused, then switched with the space bar, as a keyboard user does.
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.focusAccessible(app->pid(), "check box", text("settings_open_at_login")); }, 20s));
  ASSERT_EQ(desktop.xdotool("key --clearmodifiers space").exitStatus, 0);
  EXPECT_TRUE(app->waitForLine(Stream::error, isRefused, 0, 20s)) << testing::PrintToString(app->lines(Stream::error));
  quit(*app);
  EXPECT_EQ(test::readWholeFile(theirs / "vemora-host.desktop"), bytesOf(entry)) << "their entry was changed";
}

}  // namespace
}  // namespace vemora
