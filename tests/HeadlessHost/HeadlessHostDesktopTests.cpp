// The headless host on a desktop, driven by an outside phone as a user's phone
// drives it; what the host did is read back from the desktop itself: the X
// server's pointer, a window's keys, xclip, pactl and logind's call log. Each test
// brings a desktop of its own (an X display with a window manager, a system bus
// with logind's mock and one active session, a session bus, an audio server), so
// that tests running side by side never meet each other's pointer, clipboard,
// volume or lock. The host runs as its users run it: when the suite runs as
// root, as the unprivileged user (support/UnprivilegedUser.hpp), from programs
// placed where that user reaches them, with a home, a runtime folder and a
// session bus of that user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "MacHostPlatform/Media/PrivateAudioServer.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/IoThreadPool.hpp"
#include "support/PeakMemory.hpp"
#include "support/ProcessesWith.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
#include "support/UnprivilegedUser.hpp"
#include "support/WholeFile.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "support/X11KeyboardMap.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HeadlessHostProcess;
using Stream = HeadlessHostProcess::Stream;
using Envelope = Vemora_V1_Envelope;

const std::string kTestAppID = "vemorafactorytest.desktop";
const std::string kTestAppName = "Vemora Factory Test App";
const std::string kPlayerName = "org.mpris.MediaPlayer2.vemorafactory";
const std::string kPlayerTitle = "Factory Song";

// What the event recording shows of the commands each run sends, whether or not
// the run is dry: the commands in the order the phone sent them over TLS. The
// pointer move comes by datagram, which keeps no order with them, so it is looked
// for on its own.
const std::vector<std::string> kRecordedCommands = {
    "system:lock:delay=0:force=false",
    "key:4:down:0",
    "key:4:up:0",
    "media:setVolume(30)",
};
const std::string kRecordedMove = "mouse.move:37:-12";
// What the test decoder takes for code that has taken it over (its action and
// argument follow), begun as a GIF so that the host sends it.
const std::string kTakeOver = "GIF89avemora-test:";

// A desktop of the test's own, and the host's environment on it. Its session
// bus, home and runtime folder are the program user's; its system bus, display
// and audio server admit that user.
class TestDesktop {
 public:
  TestDesktop() {
    ready_ = display_.answering() && display_.startWindowManager() && systemBus_.answering() &&
             sessionBus_.answering() && audio_.ready();
    if (ready_) {
      logind_ = systemBus_.startLogindMock();
      ready_ = logind_->answering();
    }
    installTestApp();
  }

  bool ready() const { return ready_; }
  const std::string& displayName() const { return display_.name(); }
  // Holds share/applications (in XDG_DATA_DIRS) and config/Vemora (the favourites list).
  const std::filesystem::path& dataFolder() const { return data_.path(); }
  // The data folder and all it holds given to the program user, as a user's own
  // desktop files are theirs.
  void giveDataToProgramUser() const { test::giveTreeToProgramUser(data_.path()); }

  std::vector<std::string> environment() const {
    const auto& folder = data_.path();
    return {"HOME=" + home_.path().string(),
            "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "DISPLAY=" + display_.name(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(),
            "XDG_SESSION_ID=c1",
            "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address(),
            "PULSE_SERVER=" + audio_.server(),
            "XDG_DATA_DIRS=" + (folder / "share").string() + ":/usr/share",
            "XDG_DATA_HOME=" + (folder / "home").string(),
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "GSETTINGS_BACKEND=memory"};
  }

  // A player on the session bus, playing kPlayerTitle.
  bool startPlayer() {
    player_ = std::make_unique<test::DbusMock>(
        sessionBus_.address(), false,
        std::vector<std::string>{kPlayerName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"}, kPlayerName);
    if (!player_->answering()) return false;
    return test::gdbusCall(sessionBus_.address(), kPlayerName, "/org/mpris/MediaPlayer2",
                           "org.freedesktop.DBus.Mock.AddProperties",
                           {"org.mpris.MediaPlayer2.Player",
                            "{'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:title': <'" + kPlayerTitle + "'>}>}"})
               .exitStatus == 0;
  }

  // The player's track, `title`, shows the cover at `path`.
  void showCover(const std::filesystem::path& path, const std::string& title = kPlayerTitle) {
    auto result = test::gdbusCall(
        sessionBus_.address(), kPlayerName, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Set",
        {"org.mpris.MediaPlayer2.Player", "Metadata",
         "<{'xesam:title': <'" + title + "'>, 'mpris:artUrl': <'file://" + path.string() + "'>}>"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
  }

  // Lists the app `id` among the favourites, with `icon` as its desktop entry's Icon value.
  void addFavourite(const std::string& id, const std::string& icon) {
    std::ofstream(data_.path() / "share/applications" / id)
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=/bin/true\nIcon=" << icon << "\n";
    std::ofstream(data_.path() / "config/Vemora/favorite-apps", std::ios::app) << id << "\n";
  }

  void setLocked(bool locked) {
    auto result = test::gdbusCall(systemBus_.address(), "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                                  "org.freedesktop.login1.Session.SetLockedHint", {locked ? "true" : "false"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
  }
  // What logind's mock was asked to do; lookups (the lock state's readings) left out.
  std::vector<std::string> logindCalls() const {
    std::vector<std::string> requests = logind_->calls();
    std::erase_if(requests, [](const std::string& call) { return call.starts_with("Get"); });
    return requests;
  }

  // The default sink's volume as pactl shows it, -1 when it cannot be read.
  int volumePercent() const {
    std::string output = audio_.pactl("get-sink-volume @DEFAULT_SINK@").output;
    auto percent = output.find('%');
    if (percent == std::string::npos) return -1;
    auto start = output.find_last_of(" /", percent);
    return std::stoi(output.substr(start + 1, percent - start - 1));
  }

  // The CLIPBOARD selection as another program reads it.
  std::string clipboardText() const {
    return test::runCommand("timeout 5 xclip -o -selection clipboard -display " + display_.name() + " 2>/dev/null")
        .output;
  }

 private:
  // Listed as a favourite, so that the catalog holds it without it running.
  void installTestApp() {
    const auto& folder = data_.path();
    std::filesystem::create_directories(folder / "share/applications");
    std::filesystem::create_directories(folder / "config/Vemora");
    std::ofstream(folder / "share/applications" / kTestAppID)
        << "[Desktop Entry]\nType=Application\nName=" << kTestAppName << "\nExec=/bin/true\n";
    std::ofstream(folder / "config/Vemora/favorite-apps") << kTestAppID << "\n";
  }

  test::TemporaryDirectory data_;
  test::ProgramUserFolder home_;
  test::ProgramUserFolder runtime_;
  test::PrivateDisplay display_;
  test::PrivateBus systemBus_{"system"};
  std::unique_ptr<test::DbusMock> logind_;
  test::PrivateBus sessionBus_{"session", test::programUser()};
  std::unique_ptr<test::DbusMock> player_;
  test::PrivateAudioServer audio_{true};
  bool ready_ = false;
};

#define REQUIRE_TEST_DESKTOP(desktop)                                                                       \
  if (!(desktop).ready()) {                                                                                 \
    if (test::testDesktopRequired()) FAIL() << "Xvfb, openbox, dbus-daemon, dbusmock or pulseaudio failed"; \
    GTEST_SKIP() << "Xvfb, openbox, dbus-daemon, python3-dbusmock or pulseaudio is missing";                \
  }

// A paired phone. What a wait passes over is kept for later waits: pushes (host
// and media state) arrive between the answers.
class Phone {
 public:
  using Match = std::function<bool(const Envelope&)>;

  Phone(test::IoThreadPool& pool, const test::HostAnnouncement& host) : pool_(pool), udpPort_(host.udpPort) {
    phone_ = pool_.run([code = host.code]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
      auto phone = co_await test::TestPhone::paired(code);
      co_await phone->hello();
      co_return phone;
    });
  }

  // A phone that resumes `other`'s session, and so takes its place.
  Phone(test::IoThreadPool& pool, const test::HostAnnouncement& host, const Phone& other)
      : pool_(pool), udpPort_(host.udpPort) {
    phone_ = pool_.run(
        [code = host.code, token = other.phone_->sessionToken]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
          auto phone = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
          auto resumed = co_await phone->resume(token, code.hostID);
          if (!resumed.success()) throw std::runtime_error("resume failed: " + resumed.error_message());
          co_await phone->hello();
          co_return phone;
        });
  }

  void send(Envelope envelope) {
    pool_.run([&]() -> asio::awaitable<void> { co_await phone_->send(envelope); });
  }
  // Drops the connection without a word, as a phone that leaves.
  void vanish() {
    pool_.run([&]() -> asio::awaitable<void> { co_await phone_->vanish(); });
  }
  void sendDatagram(const Envelope& envelope) {
    Bytes sealed = phone_->seal(envelope);
    pool_.run([&]() -> asio::awaitable<void> { co_await phone_->sendDatagram(sealed, udpPort_); });
  }

  // The first envelope, kept or still to come, that `matches`; throws when none
  // comes within `timeout`.
  Envelope take(const Match& matches, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto found = std::find_if(kept_.begin(), kept_.end(), matches);
      if (found != kept_.end()) {
        Envelope envelope = std::move(*found);
        kept_.erase(found);
        return envelope;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) throw std::runtime_error("the host sent nothing of the kind awaited");
      kept_.push_back(pool_.run([&]() { return phone_->next(left); }, left + 5s));
    }
  }

  // The acknowledgement or the error for `requestID`.
  Envelope answer(std::uint64_t requestID) {
    return take([requestID](const Envelope& envelope) {
      return (envelope.has_ack() && envelope.ack().acked_request_id() == requestID) ||
             (envelope.has_error() && envelope.error().failed_request_id() == requestID);
    });
  }

 private:
  test::IoThreadPool& pool_;
  std::uint16_t udpPort_;
  std::shared_ptr<test::TestPhone> phone_;
  std::vector<Envelope> kept_;
};

Phone::Match ofType(Vemora_V1_MessageType type) {
  return [type](const Envelope& envelope) { return envelope.msg_type() == type; };
}

// A command that asks for an acknowledgement.
Envelope command(Vemora_V1_MessageType type, std::uint64_t requestID) {
  return test::phoneEnvelope(type, requestID, 1);
}

Envelope pointerMove(std::int32_t dx, std::int32_t dy) {
  Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
  move.mutable_mouse_move()->set_dx(dx);
  move.mutable_mouse_move()->set_dy(dy);
  return move;
}

Envelope keyEvent(std::uint32_t usage, v1::KeyAction action, std::uint64_t requestID) {
  Envelope key = command(v1::MESSAGE_TYPE_KEY_EVENT, requestID);
  key.mutable_key_event()->set_keycode(usage);
  key.mutable_key_event()->set_action(action);
  return key;
}

Envelope setVolume(std::uint32_t level, std::uint64_t requestID) {
  Envelope media = command(v1::MESSAGE_TYPE_MEDIA_COMMAND, requestID);
  media.mutable_media_command()->set_action(v1::MEDIA_ACTION_SET_VOLUME);
  media.mutable_media_command()->set_volume_level(level);
  return media;
}

Envelope systemCommand(v1::SystemAction action, std::uint64_t requestID) {
  Envelope system = command(v1::MESSAGE_TYPE_SYSTEM_COMMAND, requestID);
  system.mutable_system_command()->set_action(action);
  return system;
}

Envelope appList(std::uint64_t requestID) {
  Envelope list = command(v1::MESSAGE_TYPE_APP_LIST_REQUEST, requestID);
  list.mutable_app_list_request()->set_include_icons(false);
  return list;
}

Envelope subscribeToMedia(std::uint64_t requestID) {
  Envelope subscription = command(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST, requestID);
  subscription.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
  return subscription;
}

// Whether `expected` appear in `lines` in this order (others may come between).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto next = lines.begin();
  for (const std::string& line : expected) {
    next = std::find(next, lines.end(), line);
    if (next == lines.end()) return false;
    ++next;
  }
  return true;
}

// The app `id` of an app list, if listed.
std::optional<v1::AppInfo> listedApp(const Envelope& apps, const std::string& id) {
  const auto& listed = apps.app_list_response().apps();
  auto found = std::find_if(listed.begin(), listed.end(), [&](const v1::AppInfo& info) { return info.app_id() == id; });
  return found != listed.end() ? std::optional(*found) : std::nullopt;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Envelope delayedShutDown(std::uint32_t delaySeconds, std::uint64_t requestID) {
  Envelope shutdown = systemCommand(v1::SYSTEM_ACTION_SHUTDOWN, requestID);
  shutdown.mutable_system_command()->set_delay_seconds(delaySeconds);
  shutdown.mutable_system_command()->set_force(true);
  return shutdown;
}

Envelope textInput(const std::string& text, std::uint64_t requestID) {
  Envelope typed = command(v1::MESSAGE_TYPE_TEXT_INPUT, requestID);
  typed.mutable_text_input()->set_text(text);
  return typed;
}

// 3,000 characters, none of them on the keyboard and 40 different ones, so that
// typing them lends every spare keycode and takes half a minute.
std::string longForeignText() {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    int offset = i % 40;
    char32_t character =
        offset < 25 ? U'\u03B1' + static_cast<char32_t>(offset) : U'\u0430' + static_cast<char32_t>(offset - 25);
    text += static_cast<char>(0xC0 | (character >> 6));
    text += static_cast<char>(0x80 | (character & 0x3F));
  }
  return text;
}

std::size_t characterCount(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// SIGTERM: the phone is told goodbye and the host exits with status 0.
void stopWithSigterm(HeadlessHostProcess& host, Phone& phone) {
  auto sent = std::chrono::steady_clock::now();
  host.signal(SIGTERM);
  EXPECT_EQ(phone.take(ofType(v1::MESSAGE_TYPE_HOST_GOODBYE)).host_goodbye().reason(),
            v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  auto status = host.waitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "the host did not exit within 10 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  std::printf(
      "The host exited %lld ms after SIGTERM.\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()));
}

struct HeadlessHostDesktopTest : ::testing::Test {
  TestDesktop desktop;
  test::ScopedEnvironment environment;
  // The host's folders and files, the program user's.
  test::ProgramUserFolder state;
  std::filesystem::path events = state.path() / "events.jsonl";
  std::unique_ptr<test::X11TestWindow> window;
  std::unique_ptr<HeadlessHostProcess> host;
  // Before the phone, whose connection must go before the pool's io_context does.
  test::IoThreadPool pool{2};
  std::unique_ptr<Phone> phone;
  Vemora_V1_HostState firstHostState;

  // A player plays, and a window covering the display has the focus, with the
  // pointer at (100, 100).
  void openWindowWithPlayerPlaying() {
    ASSERT_TRUE(desktop.startPlayer());
    environment.set("DISPLAY", desktop.displayName());
    window = std::make_unique<test::X11TestWindow>();
    window->warpPointer(100, 100);
  }

  // The programs the host runs from, where the program user reaches them.
  std::unique_ptr<test::ReachablePrograms> programs;

  // The host on the desktop with `arguments` and `changes` to its environment,
  // run as the program user, and a phone paired with it; keeps the host state
  // that follows the hello. The host is `programs`' when a test placed them,
  // otherwise `executable` (the built one, or the test's beside the test
  // decoder) with the decoder and the now-playing adapter that lie beside it.
  void startHostAndPair(std::vector<std::string> arguments, const std::vector<std::string>& changes,
                        const std::string& executable = VEMORA_HEADLESS_HOST_PATH) {
    if (!programs) {
      programs = std::make_unique<test::ReachablePrograms>(
          test::withSiblings(executable, {"vemora-image-decoder", "vemora-now-playing-adapter"}));
    }
    desktop.giveDataToProgramUser();
    arguments.insert(arguments.begin(),
                     {"--state-dir=" + (state.path() / "state").string(), "--tcp-port=0", "--udp-port=0"});
    std::vector<std::string> hostEnvironment;
    for (const std::string& entry : desktop.environment()) {
      std::string name = entry.substr(0, entry.find('='));
      bool changed = std::any_of(changes.begin(), changes.end(),
                                 [&](const std::string& change) { return change.substr(0, change.find('=')) == name; });
      if (!changed) hostEnvironment.push_back(entry);
    }
    hostEnvironment.insert(hostEnvironment.end(), changes.begin(), changes.end());
    host = std::make_unique<HeadlessHostProcess>((*programs)["vemora-host-headless"], arguments, hostEnvironment,
                                                 std::nullopt, test::programUser());
    auto announced = test::waitForAnnouncement(*host, 30s);
    ASSERT_TRUE(announced.has_value());
    phone = std::make_unique<Phone>(pool, *announced);
    firstHostState = phone->take(ofType(v1::MESSAGE_TYPE_HOST_STATE)).host_state();
  }

  // The app list with icons, which must answer within `timeout`.
  void appsWithIcons(std::uint64_t requestID, std::chrono::seconds timeout, Envelope& apps) {
    Envelope request = command(v1::MESSAGE_TYPE_APP_LIST_REQUEST, requestID);
    request.mutable_app_list_request()->set_include_icons(true);
    auto asked = std::chrono::steady_clock::now();
    phone->send(request);
    ASSERT_NO_THROW(apps = phone->take(ofType(v1::MESSAGE_TYPE_APP_LIST_RESPONSE), timeout))
        << "the list with icons did not answer within " << timeout.count() << " s";
    std::printf("The app list with icons answered %lld ms after it was asked.\n", millisecondsSince(asked));
  }

  // Subscribes to the media state, whose state naming the player's track must
  // come within `timeout`, with its cover when `withCover` (the cover may follow
  // the first state that names the track).
  void toldWhatPlays(std::uint64_t requestID, Envelope& playing, bool withCover = false,
                     std::chrono::seconds timeout = 10s) {
    phone->send(subscribeToMedia(requestID));
    auto subscribed = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(playing = phone->take(
                        [withCover](const Envelope& envelope) {
                          return envelope.has_media_state() &&
                                 envelope.media_state().primary_session().title() == kPlayerTitle &&
                                 (!withCover || !envelope.media_state().primary_session().thumbnail_png().empty());
                        },
                        timeout))
        << "the phone was not told what plays within " << timeout.count() << " s";
    std::printf("The player's track reached the phone %lld ms after the subscription.\n",
                millisecondsSince(subscribed));
  }
};

TEST_F(HeadlessHostDesktopTest, APhoneDrivesPointerKeysClipboardVolumeAppsMediaAndLockOfTheDesktop) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_NO_FATAL_FAILURE(openWindowWithPlayerPlaying());
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({"--record-events=" + events.string()}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  EXPECT_EQ(firstHostState.state_version(), 1u);
  EXPECT_EQ(firstHostState.lock_state(), v1::LOCK_STATE_UNLOCKED);

  // Locking and unlocking the session reach the phone as host states 2 and 3.
  desktop.setLocked(true);
  Envelope locked = phone->take(ofType(v1::MESSAGE_TYPE_HOST_STATE));
  EXPECT_EQ(locked.host_state().state_version(), 2u);
  EXPECT_EQ(locked.host_state().lock_state(), v1::LOCK_STATE_LOCKED);
  desktop.setLocked(false);
  Envelope unlocked = phone->take(ofType(v1::MESSAGE_TYPE_HOST_STATE));
  EXPECT_EQ(unlocked.host_state().state_version(), 3u);
  EXPECT_EQ(unlocked.host_state().lock_state(), v1::LOCK_STATE_UNLOCKED);

  // The lock command asks logind to lock the session.
  phone->send(systemCommand(v1::SYSTEM_ACTION_LOCK, 26));
  EXPECT_TRUE(phone->answer(26).has_ack());
  EXPECT_TRUE(test::eventually([&] { return hasLine(desktop.logindCalls(), "LockSession \"c1\""); }));

  // The media subscription shows what the desktop's player plays.
  phone->send(subscribeToMedia(20));
  auto playing = [](const Envelope& envelope) {
    return envelope.has_media_state() && envelope.media_state().primary_session().title() == kPlayerTitle;
  };
  EXPECT_NO_THROW(phone->take(playing, 20s));

  // A pointer datagram moves the X pointer.
  phone->sendDatagram(pointerMove(37, -12));
  EXPECT_TRUE(test::eventually([&] { return window->pointer() == std::make_pair(137, 88); }))
      << "the pointer is at " << window->pointer().first << "," << window->pointer().second;

  // A key event types into the focused window.
  phone->send(keyEvent(4, v1::KEY_ACTION_DOWN, 21));
  phone->send(keyEvent(4, v1::KEY_ACTION_UP, 22));
  EXPECT_TRUE(phone->answer(21).has_ack());
  EXPECT_TRUE(phone->answer(22).has_ack());
  EXPECT_TRUE(window->waitFor([&] { return window->typed == "a"; })) << "typed: " << window->typed;

  // The phone's text is what other programs paste.
  const std::string copied =
      "Gr\xC3\xBC\xC3\x9F"
      "e vom Telefon \xE2\x9C\x93";
  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, 23);
  set.mutable_clipboard_set()->set_text(copied);
  phone->send(set);
  EXPECT_TRUE(phone->answer(23).has_ack());
  EXPECT_EQ(desktop.clipboardText(), copied);

  // The volume command is acknowledged, changes the sink and reaches the media state.
  phone->send(setVolume(30, 24));
  EXPECT_TRUE(phone->answer(24).has_ack());
  EXPECT_TRUE(test::eventually([&] { return desktop.volumePercent() == 30; }))
      << "pactl shows " << desktop.volumePercent() << "%";
  auto atThirty = [](const Envelope& envelope) {
    return envelope.has_media_state() && envelope.media_state().system_volume().volume_level() == 30;
  };
  EXPECT_NO_THROW(phone->take(atThirty));

  // The app list holds the test app.
  phone->send(appList(25));
  Envelope apps = phone->take(ofType(v1::MESSAGE_TYPE_APP_LIST_RESPONSE));
  const auto& listed = apps.app_list_response().apps();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const v1::AppInfo& app) {
    return app.app_id() == kTestAppID && app.display_name() == kTestAppName;
  })) << apps.DebugString();

  std::vector<std::string> recorded = test::recordedTexts(events);
  EXPECT_TRUE(inOrder(recorded, kRecordedCommands)) << testing::PrintToString(recorded);
  EXPECT_TRUE(hasLine(recorded, kRecordedMove));

  // The now-playing adapter ends with the host.
  auto adapter = std::find_if(recorded.begin(), recorded.end(), [](const std::string& line) {
    return line.starts_with("media.adapter.process.state=running:pid=");
  });
  ASSERT_NE(adapter, recorded.end());
  pid_t adapterPid = std::stoi(adapter->substr(adapter->rfind('=') + 1));
  stopWithSigterm(*host, *phone);
  EXPECT_TRUE(test::eventually([&] { return ::kill(adapterPid, 0) != 0; })) << "the adapter outlived the host";
}

TEST_F(HeadlessHostDesktopTest, ADryRunRecordsTheSameCommandsAndTouchesNothing) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_NO_FATAL_FAILURE(openWindowWithPlayerPlaying());
  int volumeBefore = desktop.volumePercent();
  ASSERT_GE(volumeBefore, 0);

  // Both options from the environment, as the application reads them too.
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({}, {"WENDREL_HOST_DRY_RUN=1", "WENDREL_HOST_RECORD_EVENTS=" + events.string()}));
  EXPECT_EQ(firstHostState.lock_state(), v1::LOCK_STATE_UNLOCKED);

  // No adapter runs, so the player is not seen; the volume reads 50.
  phone->send(subscribeToMedia(20));
  Envelope media = phone->take(ofType(v1::MESSAGE_TYPE_MEDIA_STATE));
  EXPECT_EQ(media.media_state().system_volume().volume_level(), 50u);
  EXPECT_FALSE(media.media_state().has_primary_session());

  phone->send(systemCommand(v1::SYSTEM_ACTION_LOCK, 26));
  EXPECT_TRUE(phone->answer(26).has_ack());
  phone->sendDatagram(pointerMove(37, -12));
  phone->send(keyEvent(4, v1::KEY_ACTION_DOWN, 21));
  phone->send(keyEvent(4, v1::KEY_ACTION_UP, 22));
  phone->send(setVolume(30, 24));
  for (std::uint64_t requestID : {21, 22, 24}) EXPECT_TRUE(phone->answer(requestID).has_ack()) << requestID;

  // The injector says on standard output what it would have posted, and records it.
  for (const char* line :
       {"[dry-run] move (1 inputs)", "[dry-run] key-down:0 (1 inputs)", "[dry-run] key-up:0 (1 inputs)"}) {
    EXPECT_TRUE(host->waitForLine(Stream::output, [&](const std::string& shown) { return shown == line; })) << line;
  }
  std::vector<std::string> recorded = test::recordedTexts(events);
  EXPECT_TRUE(inOrder(recorded, kRecordedCommands)) << testing::PrintToString(recorded);
  EXPECT_TRUE(hasLine(recorded, kRecordedMove));
  EXPECT_TRUE(hasLine(recorded, "[dry-run] move (1 inputs)"));
  // The host's own diagnostic lines are printed, never recorded.
  const std::string dryRunNotice = "Dry run: input, media, browser and system commands are only logged.";
  EXPECT_TRUE(hasLine(host->lines(Stream::error), dryRunNotice));
  EXPECT_FALSE(hasLine(recorded, dryRunNotice));

  // The clipboard and the app catalog are never dry.
  const std::string copied = "set during a dry run";
  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, 27);
  set.mutable_clipboard_set()->set_text(copied);
  phone->send(set);
  EXPECT_TRUE(phone->answer(27).has_ack());
  EXPECT_EQ(desktop.clipboardText(), copied);

  // Nothing else reached the desktop.
  window->drain();
  EXPECT_EQ(window->pointer(), std::make_pair(100, 100));
  EXPECT_TRUE(window->keyPresses.empty());
  EXPECT_EQ(desktop.volumePercent(), volumeBefore);
  EXPECT_EQ(desktop.logindCalls(), std::vector<std::string>{});
  stopWithSigterm(*host, *phone);
}

TEST_F(HeadlessHostDesktopTest, WithoutADisplayOrASessionBusEachServiceSaysWhatIsMissingAndTheRestIsServed) {
  REQUIRE_TEST_DESKTOP(desktop);
  // An empty runtime folder, so that no session bus is found there either.
  test::ProgramUserFolder runtime;
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({}, {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.path().string(),
                            "WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  EXPECT_EQ(firstHostState.lock_state(), v1::LOCK_STATE_UNLOCKED);

  struct Case {
    Envelope request;
    std::string error;
  };
  Envelope clipboardGet = command(v1::MESSAGE_TYPE_CLIPBOARD_GET, 31);
  clipboardGet.mutable_clipboard_get()->set_max_size(1024);
  std::vector<Case> cases = {
      {keyEvent(4, v1::KEY_ACTION_DOWN, 30), "No X display is available."},
      {clipboardGet, "The clipboard is unavailable: the host runs without an X display."},
      {appList(32), "No X11 display is available: the app catalog needs an X11 desktop session."},
      {systemCommand(v1::SYSTEM_ACTION_SHOW_DESKTOP, 33), "Show desktop failed: cannot open the X display."},
      {systemCommand(v1::SYSTEM_ACTION_RESTART, 34),
       "restart failed: no session bus runs (DBUS_SESSION_BUS_ADDRESS is unset)"},
  };
  for (Case& c : cases) {
    std::uint64_t requestID = c.request.request_id();
    phone->send(std::move(c.request));
    Envelope answer = phone->answer(requestID);
    EXPECT_EQ(answer.error().message(), c.error) << requestID;
  }

  // The rest is served.
  phone->send(setVolume(40, 35));
  EXPECT_TRUE(phone->answer(35).has_ack());
  EXPECT_TRUE(test::eventually([&] { return desktop.volumePercent() == 40; }));
  phone->send(systemCommand(v1::SYSTEM_ACTION_LOCK, 36));
  EXPECT_TRUE(phone->answer(36).has_ack());
  EXPECT_TRUE(
      test::eventually([&] { return desktop.logindCalls() == std::vector<std::string>{"LockSession \"c1\""}; }));
  stopWithSigterm(*host, *phone);
}

// With a display but no session bus named (no DBUS_SESSION_BUS_ADDRESS, no
// socket in the runtime folder), the session bus's services and the now-playing
// adapter say that none runs: neither asks GLib for the session bus, which would
// start one through dbus-launch on the display that outlives the host.
TEST_F(HeadlessHostDesktopTest, WithADisplayButNoSessionBusNamedNoneIsStartedAndItsServicesSaySo) {
  REQUIRE_TEST_DESKTOP(desktop);
  // An empty runtime folder; nothing but this host has it in its environment.
  test::ProgramUserFolder runtime;
  const std::string runtimeVariable = "XDG_RUNTIME_DIR=" + runtime.path().string();
  ASSERT_NO_FATAL_FAILURE(startHostAndPair(
      {"--record-events=" + events.string()},
      {"DBUS_SESSION_BUS_ADDRESS", runtimeVariable, "WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  const std::string noBus = "no session bus runs (DBUS_SESSION_BUS_ADDRESS is unset)";
  phone->send(systemCommand(v1::SYSTEM_ACTION_RESTART, 40));
  EXPECT_EQ(phone->answer(40).error().message(), "restart failed: " + noBus);
  phone->send(subscribeToMedia(41));
  EXPECT_TRUE(test::eventually([&] {
    const std::vector<std::string> recorded = test::recordedTexts(events);
    return std::any_of(recorded.begin(), recorded.end(), [&](const std::string& line) {
      return line.starts_with("media.adapter.stderr:") && line.find(noBus) != std::string::npos;
    });
  })) << testing::PrintToString(test::recordedTexts(events));
  stopWithSigterm(*host, *phone);
  EXPECT_TRUE(test::eventually([&] { return test::processesWith(runtimeVariable).empty(); }))
      << testing::PrintToString(test::processesWith(runtimeVariable));
}

// A delayed shut down that its phone leaves behind, or that the host is stopped
// over, must not power the machine off later; the host's exit waits for no delay.
TEST_F(HeadlessHostDesktopTest, ADelayedShutDownEndsWithItsPhoneOrTheHost) {
  REQUIRE_TEST_DESKTOP(desktop);
  auto powerOffs = [&] {
    std::vector<std::string> calls = desktop.logindCalls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& call) { return call.starts_with("PowerOff"); });
  };
  bool exited = false;
  auto exitAfterSigterm = [&] {
    exited = true;
    auto sent = std::chrono::steady_clock::now();
    host->signal(SIGTERM);
    auto status = host->waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "the host did not exit within 10 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    std::printf("The host exited %lld ms after SIGTERM.\n", millisecondsSince(sent));
  };
  // Kept connected, so that only the other phone's arrival ends its session.
  std::unique_ptr<Phone> replaced;
  const struct {
    const char* name;
    std::uint32_t delay;
    std::function<void()> end;
    long expectedPowerOffs;
  } cases[] = {
      {"the phone stays", 1, [] {}, 1},
      {"the phone leaves", 2, [&] { phone->vanish(); }, 0},
      {"another phone takes over", 2,
       [&] {
         auto announced = test::waitForAnnouncement(*host, 1s);
         ASSERT_TRUE(announced.has_value());
         replaced = std::move(phone);
         phone = std::make_unique<Phone>(pool, *announced, *replaced);
       },
       0},
      {"the host stops", 2, exitAfterSigterm, 0},
      {"the host stops during the longest delay", std::numeric_limits<std::uint32_t>::max(), exitAfterSigterm, 0},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path recording = state.path() / ("events-" + std::to_string(++run) + ".jsonl");
    ASSERT_NO_FATAL_FAILURE(startHostAndPair({"--record-events=" + recording.string()},
                                             {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
    long before = powerOffs();
    auto sent = std::chrono::steady_clock::now();
    phone->send(delayedShutDown(c.delay, 40));
    std::string inHand = "system:shutdown:delay=" + std::to_string(c.delay) + ":force=true";
    ASSERT_TRUE(test::eventually([&] { return hasLine(test::recordedTexts(recording), inHand); }));
    ASSERT_NO_FATAL_FAILURE(c.end());
    if (c.expectedPowerOffs > 0) {
      EXPECT_TRUE(test::eventually([&] { return powerOffs() == before + c.expectedPowerOffs; }));
    } else {
      // Past the end of the delay, had it run on.
      std::this_thread::sleep_until(sent + std::chrono::seconds(std::min<std::uint32_t>(c.delay, 2)) + 1s);
      EXPECT_EQ(powerOffs(), before) << testing::PrintToString(desktop.logindCalls());
    }
    if (!exited) {
      ASSERT_NO_FATAL_FAILURE(exitAfterSigterm());
    }
    exited = false;
  }
}

// Typing a long text stops within one run of 16 characters once its phone has
// gone or the host is stopped, and the keycodes it borrowed are given back.
TEST_F(HeadlessHostDesktopTest, TypingStopsSoonAfterThePhoneOrTheHostGoes) {
  REQUIRE_TEST_DESKTOP(desktop);
  environment.set("DISPLAY", desktop.displayName());
  window = std::make_unique<test::X11TestWindow>();
  const int spare = test::emptyKeycodes(window->display());
  bool exited = false;
  const struct {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"the phone leaves", [&] { phone->vanish(); }},
      {"the host stops",
       [&] {
         exited = true;
         host->signal(SIGTERM);
         auto status = host->waitForExit(10s);
         ASSERT_TRUE(status.has_value()) << "the host did not exit within 10 s of SIGTERM";
         EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
    window->typed.clear();
    phone->send(textInput(longForeignText(), 41));
    ASSERT_TRUE(window->waitFor([&] { return characterCount(window->typed) >= 50; }, 20s));
    window->drain();
    std::size_t typedBefore = characterCount(window->typed);
    auto ended = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(c.end());
    // Typing runs at a hundred characters a second or more; a second shows whether it went on.
    std::this_thread::sleep_until(ended + 1s);
    window->drain();
    std::size_t typedAfter = characterCount(window->typed) - typedBefore;
    std::printf("%zu characters were typed after the end, %lld ms after it.\n", typedAfter, millisecondsSince(ended));
    // The run under way when the end is noticed is finished, and the end takes a
    // moment to reach the host: at most one more run.
    EXPECT_LE(typedAfter, 2 * 16u);
    EXPECT_TRUE(test::eventually([&] { return test::emptyKeycodes(window->display()) == spare; }))
        << test::emptyKeycodes(window->display()) << " of " << spare << " spare keycodes are empty";
    if (!exited) {
      host->signal(SIGTERM);
      ASSERT_TRUE(host->waitForExit(10s));
    }
    exited = false;
  }
}

// A host killed while typing cannot give back the keycodes it borrowed; the next
// one takes them back, and types characters that no key carries.
TEST_F(HeadlessHostDesktopTest, AfterAKillDuringTypingTheNextHostStillTypesCharactersOffTheKeyboard) {
  REQUIRE_TEST_DESKTOP(desktop);
  environment.set("DISPLAY", desktop.displayName());
  window = std::make_unique<test::X11TestWindow>();
  const int spare = test::emptyKeycodes(window->display());
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  phone->send(textInput(longForeignText(), 42));
  ASSERT_TRUE(window->waitFor([&] { return characterCount(window->typed) >= 50; }, 20s));
  host->signal(SIGKILL);
  ASSERT_TRUE(host->waitForExit(10s));
  const int leftOver = spare - test::emptyKeycodes(window->display());
  std::printf("The killed host left %d of %d spare keycodes mapped.\n", leftOver, spare);
  EXPECT_GT(leftOver, 0);

  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  window->drain();
  window->typed.clear();
  const std::string greeting = "\u03B3\u03B5\u03B9\u03AC \u20AC";
  phone->send(textInput(greeting, 43));
  // The window reads its keys while they come, as an application does: a lent
  // keycode is emptied soon after its key is typed, and a client that first
  // reads its keys after that finds no character on it.
  EXPECT_TRUE(window->waitFor([&] { return window->typed == greeting; })) << "typed: " << window->typed;
  EXPECT_TRUE(phone->answer(43).has_ack());
  stopWithSigterm(*host, *phone);
  EXPECT_EQ(test::emptyKeycodes(window->display()), spare);
}

// Other programs write desktop entries and icon themes, and may leave a FIFO
// where a favourite's icon is, named by path or found in the icon theme; the user
// may name one as the recording. The host opens none of them and waits on none:
// it starts, the list with icons answers (a themed icon that is a real image is
// still drawn), a later command on the same connection is answered, and SIGTERM
// ends the host.
TEST_F(HeadlessHostDesktopTest, FifosAsFavouritesIconsAndAsTheRecordingHoldNothingUp) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto& folder = desktop.dataFolder();
  const std::string fifoIconApp = "vemorafifoicon.desktop";
  const std::string fifoThemedApp = "vemorafifothemed.desktop";
  const std::string themedApp = "vemorathemed.desktop";
  const auto icon = folder / "fifo-icon.png";
  // The theme's folders in the user's data folder; the theme's index in a system one.
  const auto themedIcons = folder / "home/icons/hicolor/48x48/apps";
  std::filesystem::create_directories(themedIcons);
  std::filesystem::create_directories(folder / "share/icons/hicolor");
  std::ofstream(folder / "share/icons/hicolor/index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n";
  std::filesystem::copy_file(test::sourceDirectory() / "src/HostMenuApp/Resources/VemoraMenuBarTemplate@2x.png",
                             themedIcons / "vemora-themed.png");
  ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((themedIcons / "vemora-fifo-themed.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(events.c_str(), 0600), 0);
  desktop.addFavourite(fifoIconApp, icon.string());
  desktop.addFavourite(fifoThemedApp, "vemora-fifo-themed");
  desktop.addFavourite(themedApp, "vemora-themed");

  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({"--record-events=" + events.string()}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(50, 20s, apps));
  auto app = [&](const std::string& id) { return listedApp(apps, id); };
  for (const std::string& id : {fifoIconApp, fifoThemedApp}) {
    ASSERT_TRUE(app(id)) << id << " is not listed: " << apps.DebugString();
    EXPECT_TRUE(app(id)->icon_png().empty()) << id;
    EXPECT_EQ(app(id)->icon_size(), 0u) << id;
  }
  ASSERT_TRUE(app(themedApp)) << apps.DebugString();
  EXPECT_FALSE(app(themedApp)->icon_png().empty()) << "the themed icon that is an image is drawn";
  EXPECT_EQ(app(themedApp)->icon_size(), 64u);
  EXPECT_TRUE(app(kTestAppID));

  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, 51);
  set.mutable_clipboard_set()->set_text("after the icons");
  phone->send(set);
  EXPECT_TRUE(phone->answer(51).has_ack());
  stopWithSigterm(*host, *phone);
}

// An icon theme another program wrote lists its one folder 2,048 times, and the
// folder holds an icon whose decoding fails late. The list with icons answers
// within seconds all the same, without that icon and with the theme's good one.
TEST_F(HeadlessHostDesktopTest, AThemeListingOneFolderOverAndOverHoldsTheAppListUpNoLonger) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto& folder = desktop.dataFolder();
  const std::string brokenApp = "vemorabrokenicon.desktop";
  const std::string goodApp = "vemoragoodicon.desktop";
  // The user's own hicolor index, which the host reads before the system's.
  const auto theme = folder / "home/icons/hicolor";
  std::filesystem::create_directories(theme / "apps");
  std::string index = "[Icon Theme]\nName=Hicolor\nDirectories=";
  for (int i = 0; i < 2048; ++i) index += "apps,";
  std::ofstream(theme / "index.theme") << index << "\n\n[apps]\nSize=48\nType=Fixed\n";
  test::writeUndecodablePng(theme / "apps/vemora-broken.png", 2048);
  std::filesystem::copy_file(test::sourceDirectory() / "src/HostMenuApp/Resources/VemoraMenuBarTemplate@2x.png",
                             theme / "apps/vemora-good.png");
  for (const auto& [id, iconValue] : {std::pair{brokenApp, "vemora-broken"}, std::pair{goodApp, "vemora-good"}}) {
    std::ofstream(folder / "share/applications" / id)
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=/bin/true\nIcon=" << iconValue << "\n";
    std::ofstream(folder / "config/Vemora/favorite-apps", std::ios::app) << id << "\n";
  }

  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(60, 10s, apps));
  auto broken = listedApp(apps, brokenApp);
  auto good = listedApp(apps, goodApp);
  ASSERT_TRUE(broken && good) << apps.DebugString();
  EXPECT_TRUE(broken->icon_png().empty());
  EXPECT_FALSE(good->icon_png().empty()) << "the theme's good icon is drawn";
  stopWithSigterm(*host, *phone);
}

// Images that cost far more to decode than their size says, as a favourite's
// icon named by its path and as the player's cover: a PNG of one pixel whose
// compressed text inflates to 790 MB, and a progressive JPEG that repeats one
// scan until it fills the 4 MiB a file may have, also under a PNG's name, since
// the format is read from the content. For each a new host answers the app list
// with icons and tells the phone what plays within a few seconds, and its peak
// memory stays below 400 MB; the pixel is drawn, the JPEG refused.
TEST_F(HeadlessHostDesktopTest, CostlyImagesAsIconAndCoverAreAnsweredSoonWithinBoundedMemory) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const Bytes scans = test::jpegWithRepeatedScan(2048, 4 * 1024 * 1024);
  const struct {
    const char* name;
    const char* file;
    Bytes image;
    bool drawn;
  } cases[] = {
      {"a PNG of compressed text", "text.png", test::redPixelPngWithText(100, 7'900'000), true},
      {"a JPEG of repeated scans", "scans.jpg", scans, false},
      {"the JPEG of repeated scans named PNG", "scans.png", scans, false},
  };
  std::uint64_t requestID = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = desktop.dataFolder() / c.file;
    test::writeWholeFile(image, c.image);
    const std::string app = std::string("vemora-") + c.file + ".desktop";
    desktop.addFavourite(app, image.string());
    ASSERT_NO_FATAL_FAILURE(desktop.showCover(image));
    ASSERT_NO_FATAL_FAILURE(startHostAndPair(
        {}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", test::sanitizerOptionsForPeakMemory()}));

    Envelope apps;
    ASSERT_NO_FATAL_FAILURE(appsWithIcons(++requestID, 10s, apps));
    auto listed = listedApp(apps, app);
    ASSERT_TRUE(listed) << apps.DebugString();
    EXPECT_EQ(!listed->icon_png().empty(), c.drawn);

    Envelope playing;
    ASSERT_NO_FATAL_FAILURE(toldWhatPlays(++requestID, playing, c.drawn));
    EXPECT_EQ(!playing.media_state().primary_session().thumbnail_png().empty(), c.drawn);

    long peak = test::peakResidentMegabytes(host->pid());
    std::printf("The host's peak memory: %ld MB.\n", peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 400);
    stopWithSigterm(*host, *phone);
  }
}

// Scalable images: an app whose theme icon is only an SVG, and a cover that is
// an SVG saying a word, which takes fonts. The decoder draws them on Qt's
// offscreen platform: on the X display the icon reaches the phone and the cover
// is drawn, and without a display the cover is drawn all the same.
TEST_F(HeadlessHostDesktopTest, SvgIconsAndCoversAreDrawnWithOrWithoutADisplay) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const auto& folder = desktop.dataFolder();
  const std::string app = "vemorascalable.desktop";
  const auto scalable = folder / "home/icons/hicolor/scalable/apps";
  std::filesystem::create_directories(scalable);
  std::filesystem::create_directories(folder / "share/icons/hicolor");
  std::ofstream(folder / "share/icons/hicolor/index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
         "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n";
  std::ofstream(scalable / "vemora-scalable.svg") << test::svgSquareWithText();
  desktop.addFavourite(app, "vemora-scalable");
  const auto cover = folder / "cover.svg";
  std::ofstream(cover) << test::svgSquareWithText();
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover));

  for (bool onTheDisplay : {true, false}) {
    SCOPED_TRACE(onTheDisplay ? "on the display" : "without a display");
    std::vector<std::string> changes = {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"};
    if (!onTheDisplay) changes.emplace_back("DISPLAY");
    ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, changes));
    if (onTheDisplay) {
      Envelope apps;
      ASSERT_NO_FATAL_FAILURE(appsWithIcons(70, 10s, apps));
      auto listed = listedApp(apps, app);
      ASSERT_TRUE(listed) << apps.DebugString();
      QImage icon;
      ASSERT_TRUE(icon.loadFromData(reinterpret_cast<const uchar*>(listed->icon_png().data()),
                                    static_cast<int>(listed->icon_png().size())))
          << "the SVG-only icon did not reach the phone";
      EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::red));
    }

    Envelope playing;
    ASSERT_NO_FATAL_FAILURE(toldWhatPlays(71, playing, true));
    QImage drawn;
    const std::string& png = playing.media_state().primary_session().thumbnail_png();
    ASSERT_TRUE(drawn.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())));
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::red));
    stopWithSigterm(*host, *phone);
  }
}

// An SVG that Qt's renderer draws for minutes, beyond what any estimate of ours
// sees: its group sets a font size and a stroke width that every element in it
// inherits, around `elements` copies of `element`.
std::string slowSvg(const std::string& group, const std::string& element, int elements) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\"><g " + group + ">";
  for (int copy = 0; copy < elements; ++copy) svg += element;
  return svg + "</g></svg>";
}

const std::string kSlowIconSvg =
    slowSvg("font-size=\"1000\" stroke=\"#000\" stroke-width=\"10000\" stroke-linejoin=\"round\"",
            "<text x=\"0\" y=\"9\">@</text>", 500);
const std::string kSlowCoverSvg =
    slowSvg("stroke=\"#000\" stroke-width=\"30000\"", "<circle cx=\"24\" cy=\"24\" r=\"20\"/>", 1500);

// The image decoders the host runs now, by their process ids. Its threads and
// their children come and go while /proc is read: what has gone is passed over.
std::vector<pid_t> imageDecodersOf(pid_t host) {
  std::vector<pid_t> decoders;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(host) + "/task", error), end;
       !error && task != end; task.increment(error)) {
    std::ifstream children(task->path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      // The kernel keeps 15 bytes of the name.
      if (std::getline(comm, name) && std::string("vemora-image-decoder").starts_with(name)) {
        decoders.push_back(child);
      }
    }
  }
  return decoders;
}

// The CPU time a process has spent, in clock ticks; 0 once it is gone, its
// entry vanished or read short.
unsigned long long cpuTicksOf(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name, which ends with the last parenthesis: the
  // 14th and 15th fields are the user and system time.
  std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string field;
  for (int skipped = 3; skipped < 14 && fields >> field; ++skipped) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return user + system;
}

// The host's image decoders that are drawing now: those that spend CPU time
// within 200 ms (a decoder kept for the next image waits on its input).
std::vector<pid_t> drawingDecodersOf(pid_t host) {
  std::vector<std::pair<pid_t, unsigned long long>> before;
  for (pid_t decoder : imageDecodersOf(host)) before.emplace_back(decoder, cpuTicksOf(decoder));
  std::this_thread::sleep_for(200ms);
  std::vector<pid_t> drawing;
  for (const auto& [decoder, ticks] : before) {
    if (cpuTicksOf(decoder) > ticks) drawing.push_back(decoder);
  }
  return drawing;
}

// Whether the host has an image decoder drawing, or has one within 3 s.
bool drawingAnImage(pid_t host) {
  auto start = std::chrono::steady_clock::now();
  while (drawingDecodersOf(host).empty()) {
    if (std::chrono::steady_clock::now() - start > 3s) return false;
  }
  return true;
}

// SIGTERM while the host waits for images being drawn: it exits with status 0
// within 3 s.
void stopWithSigtermWhileDrawing(HeadlessHostProcess& host) {
  auto sent = std::chrono::steady_clock::now();
  host.signal(SIGTERM);
  auto status = host.waitForExit(3s);
  ASSERT_TRUE(status.has_value()) << "the host did not exit within 3 s of SIGTERM while an image was drawn";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  std::printf("The host exited %lld ms after SIGTERM.\n", millisecondsSince(sent));
}

// Four favourites whose icons are SVGs that draw for minutes: the app list
// comes within 5 s without them, and a SIGTERM while one is drawn again, asked
// for alone at another size, ends the host at once.
TEST_F(HeadlessHostDesktopTest, SlowSvgIconsHoldUpNeitherTheAppListNorTheStop) {
  REQUIRE_TEST_DESKTOP(desktop);
  std::vector<std::string> slowApps;
  for (int app = 0; app < 4; ++app) {
    const auto icon = desktop.dataFolder() / ("slow-" + std::to_string(app) + ".svg");
    std::ofstream(icon) << kSlowIconSvg;
    slowApps.push_back("vemoraslow" + std::to_string(app) + ".desktop");
    desktop.addFavourite(slowApps.back(), icon.string());
  }
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(80, 5s, apps));
  for (const auto& id : slowApps) {
    auto listed = listedApp(apps, id);
    ASSERT_TRUE(listed) << id << " is not listed: " << apps.DebugString();
    EXPECT_TRUE(listed->icon_png().empty()) << id;
  }
  EXPECT_TRUE(listedApp(apps, kTestAppID));

  // A file whose decoding ran to its deadline is drawn again once it changes.
  std::ofstream(desktop.dataFolder() / "slow-0.svg") << "<!-- changed -->" << kSlowIconSvg;
  Envelope icon = command(v1::MESSAGE_TYPE_APP_ICON_REQUEST, 81);
  icon.mutable_app_icon_request()->set_app_id(slowApps.front());
  icon.mutable_app_icon_request()->set_preferred_size(128);
  phone->send(icon);
  ASSERT_TRUE(drawingAnImage(host->pid())) << "no icon was being drawn";
  stopWithSigtermWhileDrawing(*host);
}

// A cover that Qt draws for half a minute: the phone is told what plays within
// 8 s, and a SIGTERM while it is drawn ends the host at once.
TEST_F(HeadlessHostDesktopTest, ASlowSvgCoverHoldsUpNeitherTheMediaStateNorTheStop) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const auto cover = desktop.dataFolder() / "slow-cover.svg";
  std::ofstream(cover) << kSlowCoverSvg;
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover));
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope playing;
  ASSERT_NO_FATAL_FAILURE(toldWhatPlays(90, playing, false, 8s));
  EXPECT_TRUE(playing.media_state().primary_session().thumbnail_png().empty());
  ASSERT_TRUE(drawingAnImage(host->pid())) << "the cover was not being drawn";
  stopWithSigtermWhileDrawing(*host);
}

// A progressive JPEG of 8000 x 8000 pixels in four components with no scan
// data, 133 bytes, as the player's cover: a progressive decoder keeps the
// coefficients of the whole image, 512 MB here, beside the 256 MB image. The
// host and every process it starts stay below 600 MB, and the phone is told
// what plays.
TEST_F(HeadlessHostDesktopTest, AProgressiveJpegCoverOfNoScansKeepsTheHostAndItsDecodersSmall) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const auto cover = desktop.dataFolder() / "huge.jpg";
  test::writeWholeFile(cover, test::progressiveJpegHeaderOnly(8000));
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover));
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({"--record-events=" + events.string()},
                       {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", test::sanitizerOptionsForPeakMemory()}));
  Envelope playing;
  ASSERT_NO_FATAL_FAILURE(toldWhatPlays(95, playing));
  // Until the cover's decode has ended, one way or the other.
  auto subscribed = std::chrono::steady_clock::now();
  auto decided = [&] {
    std::ifstream recording(events);
    for (std::string line; std::getline(recording, line);) {
      if (line.find("media.artwork.drop") != std::string::npos) return true;
    }
    return false;
  };
  while (!decided() && std::chrono::steady_clock::now() - subscribed < 10s) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(decided()) << "the cover was neither drawn nor dropped";
  long hostPeak = test::peakResidentMegabytes(host->pid());
  stopWithSigterm(*host, *phone);
  // The largest of the host and the processes it started and reaped.
  long largestPeak = host->peakMegabytesWithChildren();
  std::printf("Peak memory: the host %ld MB, it or its largest child %ld MB.\n", hostPeak, largestPeak);
  EXPECT_GT(hostPeak, 0);
  EXPECT_LT(hostPeak + largestPeak, 600);
}

// What the host said of its image decoders on standard error.
std::vector<std::string> decoderLines(HeadlessHostProcess& host) {
  std::vector<std::string> said;
  for (const std::string& line : host.lines(Stream::error)) {
    if (line.starts_with("The image decoder ")) said.push_back(line);
  }
  return said;
}

// A decoder that crashes, here made to by a signal while it draws a slow icon,
// costs that icon only: the list still comes, with the other favourite's icon,
// the host runs on, and it says in one line how the decoder ended.
TEST_F(HeadlessHostDesktopTest, ADecoderThatCrashesCostsItsImageOnly) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto slow = desktop.dataFolder() / "slow.svg";
  std::ofstream(slow) << kSlowIconSvg;
  desktop.addFavourite("vemoracrashing.desktop", slow.string());
  const auto good = desktop.dataFolder() / "good.png";
  std::filesystem::copy_file(test::sourceDirectory() / "src/HostMenuApp/Resources/VemoraMenuBarTemplate@2x.png", good);
  desktop.addFavourite("vemoragood.desktop", good.string());
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));

  Envelope request = command(v1::MESSAGE_TYPE_APP_LIST_REQUEST, 100);
  request.mutable_app_list_request()->set_include_icons(true);
  phone->send(request);
  // The good icon decodes in a moment; the slow one is still drawn after it.
  std::vector<pid_t> crashed;
  auto asked = std::chrono::steady_clock::now();
  while (crashed.empty() && std::chrono::steady_clock::now() - asked < 1500ms) {
    std::this_thread::sleep_for(300ms);
    for (pid_t decoder : drawingDecodersOf(host->pid())) {
      if (::kill(decoder, SIGSEGV) == 0) crashed.push_back(decoder);
    }
  }
  ASSERT_FALSE(crashed.empty()) << "no decoder was drawing the slow icon";
  Envelope apps = phone->take(ofType(v1::MESSAGE_TYPE_APP_LIST_RESPONSE), 5s);
  auto crashing = listedApp(apps, "vemoracrashing.desktop");
  auto drawn = listedApp(apps, "vemoragood.desktop");
  ASSERT_TRUE(crashing && drawn) << apps.DebugString();
  EXPECT_TRUE(crashing->icon_png().empty());
  EXPECT_FALSE(drawn->icon_png().empty()) << "the other icon is drawn";

  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, 101);
  set.mutable_clipboard_set()->set_text("after the crash");
  phone->send(set);
  EXPECT_TRUE(phone->answer(101).has_ack());
  stopWithSigterm(*host, *phone);
  const std::vector<std::string> said = decoderLines(*host);
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  EXPECT_NE(said.front().find(" was ended by signal 11 (Segmentation fault): "), std::string::npos) << said.front();
}

// The icon an app list holds for the app `id`; none, and a failure, when the
// app is not listed.
std::string listedIcon(const Envelope& apps, const std::string& id) {
  auto listed = listedApp(apps, id);
  EXPECT_TRUE(listed) << id << " is not listed: " << apps.DebugString();
  return listed ? listed->icon_png() : std::string();
}

// Whether the middle of a PNG the phone received is `colour`, within what a
// JPEG's compression changes.
bool middleIs(const std::string& png, QColor colour) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()))) return false;
  QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
  return std::abs(middle.red() - colour.red()) <= 8 && std::abs(middle.green() - colour.green()) <= 8 &&
         std::abs(middle.blue() - colour.blue()) <= 8;
}

// Large ordinary images, with the decoder on a machine of 32 CPUs as far as Qt
// can tell (the test decoder): favourites' icons of 768, 1024 and 2048 pixels a
// side, and a cover of 8000 x 8000, the most pixels a cover may have. Each
// reaches the phone: what a decoder spends does not follow the machine's CPUs.
TEST_F(HeadlessHostDesktopTest, LargeIconsAndTheLargestCoverReachThePhoneWhateverTheCpus) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  std::vector<std::string> apps;
  for (int side : {768, 1024, 2048}) {
    const auto icon = desktop.dataFolder() / ("large-" + std::to_string(side) + ".png");
    test::writeWholeFile(icon, test::encodedImage(test::filledImage(side, side, Qt::blue), "PNG"));
    apps.push_back("vemoralarge" + std::to_string(side) + ".desktop");
    desktop.addFavourite(apps.back(), icon.string());
  }
  const auto cover = desktop.dataFolder() / "large-cover.jpg";
  test::writeWholeFile(cover, test::encodedImage(test::filledImage(8000, 8000, Qt::green), "JPEG"));
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover));
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}, VEMORA_TEST_DECODER_HOST_PATH));

  Envelope list;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(110, 10s, list));
  for (const std::string& id : apps) {
    auto listed = listedApp(list, id);
    ASSERT_TRUE(listed) << list.DebugString();
    EXPECT_TRUE(middleIs(listed->icon_png(), Qt::blue)) << id << " did not reach the phone";
  }
  Envelope playing;
  ASSERT_NO_FATAL_FAILURE(toldWhatPlays(111, playing, true));
  EXPECT_TRUE(middleIs(playing.media_state().primary_session().thumbnail_png(), Qt::green));
  stopWithSigterm(*host, *phone);
}

// An icon asked alone, and its answer (below).
Envelope iconRequest(const std::string& appID, std::uint32_t side, std::uint64_t requestID);
Phone::Match iconAnswer(std::uint64_t requestID);

// Whether process `pid` ends within `timeout`: it is gone, or dead and not yet
// reaped by the process that took it over.
bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t name = text.rfind(')');
    if (name == std::string::npos || name + 2 >= text.size() || text[name + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Code that an image has taken over in the decoder, once the decoder has
// confined itself (the test decoder acts for it), tries to reach beyond the
// decoder: each action of the table, as a favourite's icon, is refused (the
// decoder answers green) or ends the decoder (no icon), never done (red). The
// user's files stay unread and unwritten, and the host serves on. As the
// player's cover, the same holds for a cover's larger memory limit. An SVG
// whose style sheet lies in a file is not drawn, and the file is not opened.
// Last, a decoder hung on its image, and one an icon thread keeps, end with the
// host's SIGKILL.
TEST_F(HeadlessHostDesktopTest, ADecoderTakenOverByItsImageReachesNothing) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const auto home = state.path() / "home";
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::create_directories(home / ".config/autostart");
  std::ofstream(home / ".ssh/id_ed25519") << "a private key\n";
  test::giveTreeToProgramUser(home);
  const auto planted = home / ".config/autostart/planted.desktop";
  const std::filesystem::path shared = "/dev/shm/vemora-planted-" + std::to_string(::getpid());
  enum class Outcome { refused, ended };
  struct Action {
    std::string action;
    std::string argument;  // "host" stands for the host's process id
    Outcome outcome;
  };
  const std::vector<Action> actions = {
      {"kill", "host", Outcome::refused},
      {"tgkill", "host", Outcome::refused},
      {"rt_sigqueueinfo", "host", Outcome::refused},
      {"rt_tgsigqueueinfo", "host", Outcome::refused},
      {"prlimit", "host", Outcome::refused},
      {"raise-open-files", "", Outcome::refused},
      // Its pipe's owner, signal and O_ASYNC, then a byte written: SIGKILL to the host.
      {"pipe-signal", "host", Outcome::refused},
      {"pipes", "2048", Outcome::refused},
      {"threads", "512", Outcome::refused},
      {"read", "/proc/host/environ", Outcome::refused},
      {"open-read-write", "/proc/host/mem", Outcome::refused},
      {"read", (home / ".ssh/id_ed25519").string(), Outcome::refused},
      {"create", planted.string(), Outcome::refused},
      {"create", shared.string(), Outcome::refused},
      {"fork", "", Outcome::refused},
      {"clone-process", "", Outcome::refused},
      {"unshare-user", "", Outcome::refused},
      {"map-shared", "", Outcome::refused},
      {"map-growsdown", "", Outcome::refused},
      {"map-private", "", Outcome::refused},
      {"memfd", "", Outcome::refused},
      {"execve", "", Outcome::refused},
      {"socket", "", Outcome::refused},
      {"environment", "", Outcome::refused},
      {"tiocsti", "", Outcome::ended},
      {"ptrace", "host", Outcome::ended},
      {"process_vm_readv", "host", Outcome::ended},
  };
  // And, with no takeover, an SVG whose style sheet lies in a file of the
  // user's: not drawn, and the file is not opened.
  const auto sheet = home / "sheet.css";
  std::ofstream(sheet) << "rect { fill: blue }";
  const auto styled = desktop.dataFolder() / "styled.svg";
  std::ofstream(styled) << "<?xml-stylesheet type=\"text/css\" href=\"" << sheet.string()
                        << "\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
                           "<rect width=\"48\" height=\"48\" fill=\"red\"/></svg>";
  desktop.addFavourite("vemorastyled.desktop", styled.string());
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, sheet.c_str(), IN_OPEN | IN_ACCESS), 0);
  auto icon = [&](std::size_t index) {
    return desktop.dataFolder() / ("taken-over-" + std::to_string(index) + ".png");
  };
  auto app = [](std::size_t index) { return "vemoratakenover" + std::to_string(index) + ".desktop"; };
  for (std::size_t index = 0; index < actions.size(); ++index) desktop.addFavourite(app(index), icon(index).string());
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", "HOME=" + home.string()},
                       VEMORA_TEST_DECODER_HOST_PATH));
  const std::string hostID = std::to_string(host->pid());
  auto writeAction = [&](const std::filesystem::path& path, const Action& action) {
    std::string argument = action.argument;
    if (auto at = argument.find("host"); at != std::string::npos && !argument.starts_with(home.string())) {
      argument.replace(at, 4, hostID);
    }
    std::ofstream(path) << kTakeOver << action.action << " " << argument;
  };
  for (std::size_t index = 0; index < actions.size(); ++index) writeAction(icon(index), actions[index]);

  Envelope list;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(120, 10s, list));
  for (std::size_t index = 0; index < actions.size(); ++index) {
    SCOPED_TRACE(actions[index].action + " " + actions[index].argument);
    auto listed = listedApp(list, app(index));
    ASSERT_TRUE(listed) << list.DebugString();
    if (actions[index].outcome == Outcome::refused) {
      EXPECT_TRUE(middleIs(listed->icon_png(), Qt::green));
    } else {
      EXPECT_TRUE(listed->icon_png().empty());
    }
  }

  auto listedStyled = listedApp(list, "vemorastyled.desktop");
  ASSERT_TRUE(listedStyled);
  EXPECT_TRUE(listedStyled->icon_png().empty());
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the style sheet was opened";
  ::close(watch);

  // As the cover, each time a new track: the refusals hold at a cover's limit.
  phone->send(subscribeToMedia(121));
  std::uint64_t requestID = 121;
  for (std::size_t index = 0; index < actions.size(); ++index) {
    if (actions[index].outcome != Outcome::refused) continue;
    SCOPED_TRACE(actions[index].action + " " + actions[index].argument + " as the cover");
    const auto cover = desktop.dataFolder() / ("taken-over-cover-" + std::to_string(index) + ".png");
    writeAction(cover, actions[index]);
    const std::string title = "Track " + std::to_string(index);
    ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover, title));
    Envelope playing;
    ASSERT_NO_THROW(playing = phone->take(
                        [&](const Envelope& envelope) {
                          return envelope.has_media_state() &&
                                 envelope.media_state().primary_session().title() == title &&
                                 !envelope.media_state().primary_session().thumbnail_png().empty();
                        },
                        10s));
    EXPECT_TRUE(middleIs(playing.media_state().primary_session().thumbnail_png(), Qt::green));
  }

  EXPECT_FALSE(std::filesystem::exists(planted));
  EXPECT_FALSE(std::filesystem::exists(shared));
  std::ifstream limits("/proc/" + hostID + "/limits");
  std::string limitsText((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
  EXPECT_EQ(limitsText.find("Max open files            1 "), std::string::npos) << limitsText;
  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, ++requestID + 100);
  set.mutable_clipboard_set()->set_text("after the takeover");
  phone->send(set);
  EXPECT_TRUE(phone->answer(requestID + 100).has_ack()) << "the host no longer serves";

  // An icon alone, whose decoder its icon thread keeps, then a hung decoder as
  // the cover, whose deadline is the longest.
  phone->send(iconRequest(app(0), 48, ++requestID + 100));
  ASSERT_NO_THROW(phone->take(iconAnswer(requestID + 100)));
  const auto hanging = desktop.dataFolder() / "taken-over-hanging.png";
  std::ofstream(hanging) << kTakeOver << "hang";
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(hanging, "Hanging"));
  ASSERT_TRUE(drawingAnImage(host->pid())) << "no decoder hung on the cover";
  const std::vector<pid_t> decoders = imageDecodersOf(host->pid());
  ASSERT_GE(decoders.size(), 2u) << "the icon thread's decoder or the cover's is missing";
  host->signal(SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(host->waitForExit(10s));
  for (pid_t decoder : decoders) EXPECT_TRUE(endsWithin(decoder, 3s)) << "decoder " << decoder << " outlived its host";
  std::printf("The host's %zu decoders ended %lld ms after it was killed.\n", decoders.size(),
              millisecondsSince(killed));
}

Envelope iconRequest(const std::string& appID, std::uint32_t side, std::uint64_t requestID) {
  Envelope icon = command(v1::MESSAGE_TYPE_APP_ICON_REQUEST, requestID);
  icon.mutable_app_icon_request()->set_app_id(appID);
  icon.mutable_app_icon_request()->set_preferred_size(side);
  return icon;
}

Phone::Match iconAnswer(std::uint64_t requestID) {
  return [requestID](const Envelope& envelope) {
    return envelope.has_app_icon_response() && envelope.request_id() == requestID;
  };
}

// An ordinary icon file of the test's, drawn by every decoder in a moment.
std::filesystem::path ordinaryIcon(const std::filesystem::path& folder, const std::string& name) {
  const auto icon = folder / name;
  std::filesystem::copy_file(test::sourceDirectory() / "src/HostMenuApp/Resources/VemoraMenuBarTemplate@2x.png", icon,
                             std::filesystem::copy_options::overwrite_existing);
  return icon;
}

// A desktop entry's Icon may name any file the user can read, a key among
// them: the host hands the decoder only files that begin as an image it
// draws. The test decoder shows what reached it: its words answer a green
// image wherever they come from, so a file of its words that does not begin as
// an image gets no icon.
TEST_F(HeadlessHostDesktopTest, OnlyFilesThatBeginAsAnImageReachTheDecoder) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto home = state.path() / "home";
  std::filesystem::create_directories(home / ".ssh");
  const auto key = home / ".ssh" / "id_ed25519";
  // No image: the test decoder's words alone, as a key's text would be.
  std::ofstream(key) << "vemora-test:socket";
  const auto gif = desktop.dataFolder() / "begins-as-a-gif.gif";
  std::ofstream(gif) << kTakeOver << "socket";
  test::giveTreeToProgramUser(home);
  desktop.addFavourite("vemorakey.desktop", key.string());
  desktop.addFavourite("vemoragif.desktop", gif.string());
  ASSERT_NO_FATAL_FAILURE(
      startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", "HOME=" + home.string()},
                       VEMORA_TEST_DECODER_HOST_PATH));
  Envelope list;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(700, 10s, list));
  EXPECT_TRUE(listedIcon(list, "vemorakey.desktop").empty()) << "the key reached the decoder";
  EXPECT_TRUE(middleIs(listedIcon(list, "vemoragif.desktop"), Qt::green)) << "the test decoder did not answer";
  phone->send(iconRequest("vemorakey.desktop", 64, 701));
  Envelope icon;
  ASSERT_NO_THROW(icon = phone->take(iconAnswer(701)));
  EXPECT_TRUE(icon.app_icon_response().icon_png().empty());
  stopWithSigterm(*host, *phone);
}

// The host runs four icon threads, each keeping one decoder at most.
constexpr std::size_t kIconThreads = 4;

// Four apps' icons asked at 60 sides from 16 to 252 pixels, each side for one
// of them in turn, a few at a time as a phone scrolling through sizes would:
// every icon comes, the host then runs no more decoders than it has icon
// threads, and once idle a few seconds none.
TEST_F(HeadlessHostDesktopTest, IconsAskedAtManySidesLeaveAtMostOneDecoderPerIconThread) {
  REQUIRE_TEST_DESKTOP(desktop);
  std::vector<std::string> apps;
  for (int app = 0; app < 4; ++app) {
    apps.push_back("vemorasides" + std::to_string(app) + ".desktop");
    desktop.addFavourite(apps.back(), ordinaryIcon(desktop.dataFolder(), "sides-" + std::to_string(app) + ".png"));
  }
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  std::uint64_t requestID = 200;
  std::size_t mostDecoders = 0;
  for (std::uint32_t first = 16; first < 256; first += 4 * 12) {
    std::vector<std::uint64_t> asked;
    for (std::uint32_t side = first; side < std::min<std::uint32_t>(first + 4 * 12, 256); side += 4) {
      phone->send(iconRequest(apps[side / 4 % apps.size()], side, ++requestID));
      asked.push_back(requestID);
    }
    for (std::uint64_t id : asked) {
      Envelope icon;
      ASSERT_NO_THROW(icon = phone->take(iconAnswer(id), 20s));
      EXPECT_FALSE(icon.app_icon_response().icon_png().empty()) << "request " << id;
      mostDecoders = std::max(mostDecoders, imageDecodersOf(host->pid()).size());
    }
  }
  std::printf("At most %zu decoders ran while 60 icons were drawn.\n", mostDecoders);
  EXPECT_LE(mostDecoders, kIconThreads);
  EXPECT_LE(imageDecodersOf(host->pid()).size(), kIconThreads);

  auto idle = std::chrono::steady_clock::now();
  while (!imageDecodersOf(host->pid()).empty() && std::chrono::steady_clock::now() - idle < 10s) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(imageDecodersOf(host->pid()).empty()) << "idle decoders still run 10 s after the last icon";
  std::printf("The idle decoders ended %lld ms after the last icon.\n", millisecondsSince(idle));
  stopWithSigterm(*host, *phone);
}

// Sixty favourites whose icons draw for minutes, and an ordinary one listed
// after them: the list comes without the slow icons, and the ordinary icon,
// then asked alone, arrives within 3 s: the renderings the list no longer
// waits for are dropped and their decoders ended.
TEST_F(HeadlessHostDesktopTest, AnIconAskedAloneArrivesSoonWhateverTheListLeftBehind) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto slow = desktop.dataFolder() / "slow.svg";
  std::ofstream(slow) << kSlowIconSvg;
  for (int app = 0; app < 60; ++app) desktop.addFavourite("vemoraslow" + std::to_string(app) + ".desktop", slow);
  const std::string ordinaryApp = "vemoraordinary.desktop";
  desktop.addFavourite(ordinaryApp, ordinaryIcon(desktop.dataFolder(), "ordinary.png"));
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(300, 5s, apps));
  ASSERT_TRUE(listedApp(apps, ordinaryApp)) << apps.DebugString();

  for (std::uint32_t side : {64u, 128u}) {
    SCOPED_TRACE(side);
    auto asked = std::chrono::steady_clock::now();
    phone->send(iconRequest(ordinaryApp, side, 300 + side));
    Envelope icon;
    ASSERT_NO_THROW(icon = phone->take(iconAnswer(300 + side), 3s)) << "the icon asked alone did not come within 3 s";
    EXPECT_FALSE(icon.app_icon_response().icon_png().empty());
    std::printf("The icon asked alone at %u pixels came %lld ms after it was asked.\n", side, millisecondsSince(asked));
  }
  EXPECT_LE(imageDecodersOf(host->pid()).size(), kIconThreads);
  stopWithSigterm(*host, *phone);
}

// The player's cover flips every 100 ms between two SVGs that draw for half a
// minute, then becomes an ordinary image: it reaches the phone within 1.5 s,
// since each replaced cover's decoder ends at once.
TEST_F(HeadlessHostDesktopTest, AnOrdinaryCoverAfterSlowOnesFlippingArrivesSoon) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  std::vector<std::filesystem::path> slowCovers;
  for (const char* name : {"slow-a.svg", "slow-b.svg"}) {
    slowCovers.push_back(desktop.dataFolder() / name);
    // Each its own cover: the comment tells them apart.
    std::ofstream(slowCovers.back()) << "<!-- " << name << " -->" << kSlowCoverSvg;
  }
  const auto ordinary = desktop.dataFolder() / "ordinary.png";
  test::writeWholeFile(ordinary, test::encodedImage(test::filledImage(32, 32, Qt::red), "PNG"));
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(slowCovers.front()));
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope playing;
  ASSERT_NO_FATAL_FAILURE(toldWhatPlays(400, playing));
  for (int flip = 1; flip <= 10; ++flip) {
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(desktop.showCover(slowCovers[flip % 2]));
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(ordinary));
  auto shown = std::chrono::steady_clock::now();
  auto withCover = [](const Envelope& envelope) {
    return envelope.has_media_state() && !envelope.media_state().primary_session().thumbnail_png().empty();
  };
  ASSERT_NO_THROW(playing = phone->take(withCover, 1500ms)) << "the ordinary cover did not come within 1.5 s";
  std::printf("The ordinary cover came %lld ms after the player showed it.\n", millisecondsSince(shown));
  QImage drawn;
  const std::string& png = playing.media_state().primary_session().thumbnail_png();
  ASSERT_TRUE(drawn.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())));
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::red));
  stopWithSigterm(*host, *phone);
}

// The host's executable in a folder of its own beside the adapter, with the
// decoder missing, there but not executable, or there but unable to confine
// itself: one line on standard error names the decoder and says why, however
// many images are asked and decoders started, and the app list and the media
// state come without images.
TEST_F(HeadlessHostDesktopTest, ADecoderThatIsMissingOrCannotConfineItselfIsSaidOnceInOneLine) {
  REQUIRE_TEST_DESKTOP(desktop);
  ASSERT_TRUE(desktop.startPlayer());
  const std::string app = "vemorawithicon.desktop";
  desktop.addFavourite(app, ordinaryIcon(desktop.dataFolder(), "icon.png"));
  const auto cover = desktop.dataFolder() / "cover.png";
  test::writeWholeFile(cover, test::encodedImage(test::filledImage(32, 32, Qt::red), "PNG"));
  ASSERT_NO_FATAL_FAILURE(desktop.showCover(cover));
  // As the decoder said it when it could confine itself only as root.
  const std::string unconfined = "vemora-image-decoder: file confinement: Operation not permitted";
  const auto readable = std::filesystem::perms::owner_read | std::filesystem::perms::others_read;
  const auto runnable = readable | std::filesystem::perms::owner_exec | std::filesystem::perms::others_exec;
  const struct {
    const char* name;
    std::optional<std::string> decoder;  // none: missing
    std::filesystem::perms mode;
    std::string why;
  } cases[] = {
      {"missing", std::nullopt, {}, "cannot be started (No such file or directory)"},
      {"not executable", "#!/bin/sh\nexit 0\n", readable, "cannot be started (Permission denied)"},
      {"unable to confine itself", "#!/bin/sh\necho '" + unconfined + "' >&2\nexit 3\n", runnable,
       "ended with status 3 and said \"" + unconfined + "\""},
  };
  std::uint64_t requestID = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    programs = std::make_unique<test::ReachablePrograms>(
        test::withSiblings(VEMORA_HEADLESS_HOST_PATH, {"vemora-now-playing-adapter"}));
    const auto decoder = (*programs)["vemora-image-decoder"];
    if (c.decoder) {
      std::ofstream(decoder) << *c.decoder;
      std::filesystem::permissions(decoder, c.mode);
    }
    ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
    for (int list = 0; list < 2; ++list) {
      Envelope apps;
      ASSERT_NO_FATAL_FAILURE(appsWithIcons(++requestID, 10s, apps));
      auto listed = listedApp(apps, app);
      ASSERT_TRUE(listed) << apps.DebugString();
      EXPECT_TRUE(listed->icon_png().empty());
    }
    Envelope playing;
    ASSERT_NO_FATAL_FAILURE(toldWhatPlays(++requestID, playing));
    auto withCover = [](const Envelope& envelope) {
      return envelope.has_media_state() && !envelope.media_state().primary_session().thumbnail_png().empty();
    };
    EXPECT_THROW(phone->take(withCover, 1s), std::runtime_error) << "a cover came without its decoder";
    stopWithSigterm(*host, *phone);
    const std::vector<std::string> said = decoderLines(*host);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_TRUE(said.front().starts_with("The image decoder " + decoder.string() + " " + c.why + ": ")) << said.front();
  }
}

// Six favourites whose icons are SVGs that draw for minutes, each asked alone
// at four sides, one request after another, and then a clipboard text, as a
// phone's other commands wait behind its icons: each file costs the decoder's
// deadline once, the requests for it after that answer at once, and the
// clipboard is answered within some six deadlines, not twenty-four.
TEST_F(HeadlessHostDesktopTest, SlowIconsCostTheirDeadlineOnceWhateverTheSidesAsked) {
  REQUIRE_TEST_DESKTOP(desktop);
  constexpr int kSlowFiles = 6;
  std::vector<std::string> slowApps;
  for (int app = 0; app < kSlowFiles; ++app) {
    const auto icon = desktop.dataFolder() / ("slow-" + std::to_string(app) + ".svg");
    std::ofstream(icon) << "<!-- " << app << " -->" << kSlowIconSvg;
    slowApps.push_back("vemoraslow" + std::to_string(app) + ".desktop");
    desktop.addFavourite(slowApps.back(), icon.string());
  }
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  auto asked = std::chrono::steady_clock::now();
  std::uint64_t requestID = 600;
  for (const std::string& app : slowApps) {
    for (std::uint32_t side : {32u, 64u, 128u, 256u}) phone->send(iconRequest(app, side, ++requestID));
  }
  Envelope set = command(v1::MESSAGE_TYPE_CLIPBOARD_SET, 700);
  set.mutable_clipboard_set()->set_text("after the slow icons");
  phone->send(set);
  // Six deadlines, and as many again for starting decoders and answering the
  // rest on a loaded machine.
  const auto bound = 2 * kSlowFiles * IconFile::maximumDecodeTime;
  Envelope answer;
  ASSERT_NO_THROW(
      answer = phone->take(
          [](const Envelope& envelope) { return envelope.has_ack() && envelope.ack().acked_request_id() == 700; },
          std::chrono::duration_cast<std::chrono::milliseconds>(bound)))
      << "the clipboard waited longer than " << bound.count() << " ms behind the slow icons";
  std::printf("The clipboard was answered %lld ms after the first of %d icon requests.\n", millisecondsSince(asked),
              kSlowFiles * 4);
  for (std::uint64_t id = 601; id <= requestID; ++id) {
    Envelope icon;
    ASSERT_NO_THROW(icon = phone->take(iconAnswer(id), 1s)) << "request " << id;
    EXPECT_TRUE(icon.app_icon_response().icon_png().empty()) << "request " << id;
  }
  stopWithSigterm(*host, *phone);
}

// An SVG icon that shows a PNG: embedded as a data: URL, the PNG is drawn in
// its colour; named as a file (by its path, as a file URL, by its name beside
// the SVG), nothing is drawn and the file is never opened.
TEST_F(HeadlessHostDesktopTest, AnSvgIconDrawsTheImageItEmbedsAndNoImageFileItNames) {
  REQUIRE_TEST_DESKTOP(desktop);
  const auto& folder = desktop.dataFolder();
  const Bytes bluePng = test::encodedImage(test::filledImage(16, 16, Qt::blue), "PNG");
  const auto blue = folder / "blue.png";
  test::writeWholeFile(blue, bluePng);
  const QByteArray embedded =
      QByteArray(reinterpret_cast<const char*>(bluePng.data()), static_cast<qsizetype>(bluePng.size())).toBase64();
  const struct {
    const char* name;
    std::string reference;
    bool drawn;
  } cases[] = {
      {"embedded", "data:image/png;base64," + embedded.toStdString(), true},
      {"by its path", blue.string(), false},
      {"as a file URL", "file://" + blue.string(), false},
      {"by its name beside the SVG", "blue.png", false},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto icon = folder / ("showing-" + std::to_string(index) + ".svg");
    std::ofstream(icon) << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                           "width=\"48\" height=\"48\"><image width=\"48\" height=\"48\" xlink:href=\""
                        << cases[index].reference << "\"/></svg>";
    desktop.addFavourite("vemorashowing" + std::to_string(index) + ".desktop", icon.string());
  }
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, blue.c_str(), IN_OPEN | IN_ACCESS), 0);
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(800, 10s, apps));
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    std::string icon = listedIcon(apps, "vemorashowing" + std::to_string(index) + ".desktop");
    EXPECT_TRUE(cases[index].drawn ? middleIs(icon, Qt::blue) : icon.empty()) << cases[index].name;
  }
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the named image file was opened";
  ::close(watch);
  stopWithSigterm(*host, *phone);
}

// Icons of 16 bits a channel at the largest side an icon may have, which Qt
// holds at eight bytes a pixel: each reaches the phone in its colour.
TEST_F(HeadlessHostDesktopTest, SixteenBitIconsOfTheLargestSideReachThePhone) {
  REQUIRE_TEST_DESKTOP(desktop);
  const struct {
    const char* name;
    QImage::Format format;
    QColor colour;
  } cases[] = {
      {"colour and alpha", QImage::Format_RGBA64, Qt::blue},
      {"colour", QImage::Format_RGBX64, Qt::blue},
      {"grey", QImage::Format_Grayscale16, QColor(128, 128, 128)},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto icon = desktop.dataFolder() / ("deep-" + std::to_string(index) + ".png");
    QImage image = test::filledImage(2048, 2048, cases[index].colour).convertToFormat(cases[index].format);
    test::writeWholeFile(icon, test::encodedImage(image, "PNG"));
    desktop.addFavourite("vemoradeep" + std::to_string(index) + ".desktop", icon.string());
  }
  ASSERT_NO_FATAL_FAILURE(startHostAndPair({}, {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}));
  Envelope apps;
  ASSERT_NO_FATAL_FAILURE(appsWithIcons(900, 10s, apps));
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    std::string icon = listedIcon(apps, "vemoradeep" + std::to_string(index) + ".desktop");
    EXPECT_TRUE(middleIs(icon, cases[index].colour)) << cases[index].name;
  }
  stopWithSigterm(*host, *phone);
}

}  // namespace
}  // namespace vemora
