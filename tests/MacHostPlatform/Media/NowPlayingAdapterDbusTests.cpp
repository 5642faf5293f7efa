#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Base/Support/FileDescriptor.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Transport/PlainTcpChannel.hpp"
#include "MacHostPlatform/Media/FakeVolumeControl.hpp"
#include "MacHostPlatform/Media/MacMediaControlService.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterClient.hpp"
#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/FakeInput.hpp"
#include "support/IoThreadPool.hpp"
#include "support/PeakMemory.hpp"
#include "support/ProcessesWith.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

extern "C" char** environ;

// A session bus of the test's own with mock MPRIS players on it, and the
// adapter pointed at that bus through a wrapper script.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    bus_.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address()});
    ready_ = test::eventually([&] { return std::filesystem::exists(socket()); });
  }
  bool ready() const { return ready_; }
  std::string address() const { return "unix:path=" + socket().string(); }

  // This process's environment with this bus as the session bus, and `changes`
  // ("NAME=value") in place of the variables they name.
  std::vector<std::string> environment(const std::vector<std::string>& changes = {}) const {
    std::vector<std::string> names{"DBUS_SESSION_BUS_ADDRESS"};
    for (const auto& change : changes) names.push_back(change.substr(0, change.find('=')));
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (std::find(names.begin(), names.end(), text.substr(0, text.find('='))) == names.end()) {
        result.emplace_back(text);
      }
    }
    result.push_back("DBUS_SESSION_BUS_ADDRESS=" + address());
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
  }

  // Starts a dbusmock player named org.mpris.MediaPlayer2.<name>.
  bool addPlayer(const std::string& name) {
    players_.push_back(std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "org.mpris.MediaPlayer2." + name,
                                 "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"},
        test::LaunchOptions{.environment = environment()}));
    return test::eventually(
        [&] { return call(name, "org.freedesktop.DBus.Introspectable.Introspect", "").exitStatus == 0; });
  }
  test::CommandResult call(const std::string& player, const std::string& method, const std::string& arguments) {
    return test::runCommand("DBUS_SESSION_BUS_ADDRESS='" + address() +
                            "' gdbus call --session -d org.mpris.MediaPlayer2." + player +
                            " -o /org/mpris/MediaPlayer2 -m " + method + " " + arguments + " 2>&1");
  }
  // The player's properties, in GVariant text.
  void setProperties(const std::string& player, const std::string& interface, const std::string& properties) {
    auto result = call(player, "org.freedesktop.DBus.Mock.AddProperties", interface + " \"" + properties + "\"");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
  }
  void set(const std::string& player, const std::string& property, const std::string& value) {
    auto result = call(player, "org.freedesktop.DBus.Properties.Set",
                       "org.mpris.MediaPlayer2.Player " + property + " \"<" + value + ">\"");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
  }

  std::filesystem::path adapterWrapper() {
    auto path = directory_.path() / "adapter";
    std::ofstream(path) << "#!/bin/sh\nDBUS_SESSION_BUS_ADDRESS='" << address() << "' exec '"
                        << VEMORA_NOW_PLAYING_ADAPTER_PATH << "' \"$@\"\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  const std::filesystem::path& directory() const { return directory_.path(); }

 private:
  std::filesystem::path socket() const { return directory_.path() / "bus"; }

  test::TemporaryDirectory directory_;
  std::optional<test::ChildProcess> bus_;
  std::vector<std::unique_ptr<test::ChildProcess>> players_;
  bool ready_ = false;
};

bool toolsPresent() {
  return std::filesystem::exists("/usr/bin/dbus-daemon") && std::filesystem::exists("/usr/bin/gdbus") &&
         test::runCommand("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null").exitStatus == 0;
}

#define REQUIRE_PRIVATE_BUS(bus)                                                                    \
  if (!toolsPresent() || !(bus).ready()) {                                                          \
    if (std::getenv("VEMORA_TEST_DESKTOP") != nullptr) FAIL() << "dbus-daemon or dbusmock missing"; \
    GTEST_SKIP() << "dbus-daemon, gdbus or python3-dbusmock is not installed";                      \
  }

// The lines of a pipe's read end, read only when asked for.
class PipeLines {
 public:
  explicit PipeLines(int descriptor) : descriptor_(descriptor) {}
  ~PipeLines() { ::close(descriptor_); }
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;

  // The next whole line; none when none is whole within `timeout`, or the pipe ends.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t searched = 0;
    for (;;) {
      if (auto end = pending_.find('\n', searched); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      searched = pending_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd readable{descriptor_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      std::array<char, 64 * 1024> buffer{};
      ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
      if (count <= 0) return std::nullopt;
      pending_.append(buffer.data(), static_cast<std::size_t>(count));
    }
  }

 private:
  int descriptor_;
  std::string pending_;
};

std::filesystem::path writeCover(const std::filesystem::path& directory) {
  QImage cover(64, 64, QImage::Format_ARGB32);
  cover.fill(Qt::red);
  auto path = directory / "cover.png";
  cover.save(QString::fromStdString(path.string()), "PNG");
  return path;
}

struct NowPlayingDbusTest : ::testing::Test {
  PrivateSessionBus bus;
  test::IoThreadPool pool{2};
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(bus.directory() / "events.jsonl");

  void addPlayer(const std::string& name, const std::string& title, const std::string& status,
                 const std::string& extraMetadata = "") {
    ASSERT_TRUE(bus.addPlayer(name));
    bus.setProperties(name, "org.mpris.MediaPlayer2",
                      "{'DesktopEntry': <'" + name + "'>, 'Identity': <'" + name + "'>}");
    bus.setProperties(name, "org.mpris.MediaPlayer2.Player",
                      "{'PlaybackStatus': <'" + status +
                          "'>, 'Rate': <1.0>, 'CanPlay': <true>, 'CanPause': <true>, "
                          "'CanGoNext': <true>, 'CanGoPrevious': <true>, 'Metadata': <{'xesam:title': <'" +
                          title +
                          "'>, 'xesam:artist': <['Test Artist', 'Guest']>, 'mpris:trackid': <objectpath "
                          "'/org/vemora/track/1'>" +
                          extraMetadata + "}>}");
    auto method = bus.call(name, "org.freedesktop.DBus.Mock.AddMethod",
                           "org.mpris.MediaPlayer2.Player PlayPause '' '' \"self.Set('org.mpris.MediaPlayer2.Player', "
                           "'PlaybackStatus', 'Paused' if self.Get('org.mpris.MediaPlayer2.Player', 'PlaybackStatus') "
                           "== 'Playing' else 'Playing')\"");
    ASSERT_EQ(method.exitStatus, 0) << method.output;
  }

  template <class T>
  std::optional<T> nextMatching(AsyncStream<T>& stream, std::function<bool(const T&)> matches,
                                std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto value = pool.run([&]() { return test::nextWithin(&stream, left); });
      if (!value) return std::nullopt;
      if (matches(*value)) return value;
    }
    return std::nullopt;
  }
  pid_t adapterPid() {
    for (const auto& text : test::recordedTexts(*recorder->path())) {
      if (text.starts_with("media.adapter.process.state=running:pid=")) return std::stoi(text.substr(40));
    }
    return -1;
  }
};

TEST_F(NowPlayingDbusTest, TheMediaStateShowsThePlayerFollowsAPauseAndEndsTheAdapterWithTheStream) {
  REQUIRE_PRIVATE_BUS(bus);
  auto cover = writeCover(bus.directory());
  addPlayer("vemoratest", "Test Song", "Playing", ", 'mpris:artUrl': <'file://" + cover.string() + "'>");

  auto adapter = std::make_shared<MacNowPlayingAdapterClient>(bus.adapterWrapper(), recorder);
  MacMediaControlService service(std::make_shared<test::FakeInput>(), recorder, false,
                                 std::make_shared<test::FakeVolumeControl>(), adapter);
  auto stream = std::make_optional(service.stateUpdates());
  // The cover follows the first state of the session, once it is decoded.
  auto playing = nextMatching<HostMediaState>(*stream, [](const HostMediaState& state) {
    return state.primarySession && state.primarySession->playbackState == HostMediaPlaybackState::playing &&
           state.primarySession->thumbnailPNG;
  });
  ASSERT_TRUE(playing) << "no playing session with its cover arrived";
  const HostMediaSession& session = *playing->primarySession;
  EXPECT_EQ(session.title, "Test Song");
  EXPECT_EQ(session.artist, "Test Artist, Guest");
  EXPECT_EQ(session.sourceAppID, "vemoratest.desktop");
  EXPECT_EQ(session.sessionID, "vemoratest.desktop|/org/vemora/track/1|Test Song|Test Artist, Guest");
  EXPECT_EQ(session.controls, (HostMediaControls{true, true, true}));
  ASSERT_TRUE(session.thumbnailPNG) << "the cover did not arrive";
  EXPECT_EQ(session.thumbnailSize, 256u);
  QImage thumbnail;
  ASSERT_TRUE(thumbnail.loadFromData(session.thumbnailPNG->data(), static_cast<int>(session.thumbnailPNG->size())));
  EXPECT_EQ(thumbnail.pixelColor(128, 128), QColor(Qt::red));

  auto pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(bus.call("vemoratest", "org.mpris.MediaPlayer2.Player.PlayPause", "").exitStatus, 0);
  auto paused = nextMatching<HostMediaState>(*stream, [](const HostMediaState& state) {
    return state.primarySession && state.primarySession->playbackState == HostMediaPlaybackState::paused;
  });
  auto took = std::chrono::steady_clock::now() - pressed;
  ASSERT_TRUE(paused);
  EXPECT_LT(took, 1s) << "the pause took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms to arrive";
  EXPECT_EQ(paused->primarySession->title, "Test Song");

  pid_t pid = adapterPid();
  ASSERT_GT(pid, 0);
  stream.reset();
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }))
      << "the adapter outlived the subscription";
}

TEST_F(NowPlayingDbusTest, ThePlayingPlayerIsShownElseTheMostRecentlyChanged) {
  REQUIRE_PRIVATE_BUS(bus);
  addPlayer("first", "First Song", "Playing");
  addPlayer("second", "Second Song", "Paused");

  MacNowPlayingAdapterClient adapter(bus.adapterWrapper(), recorder);
  auto snapshots = adapter.snapshots();
  using Element = std::optional<MacNowPlayingAdapterSnapshot>;
  auto titled = [&](const std::string& title, const std::string& state) {
    return nextMatching<Element>(snapshots, [&](const Element& snapshot) {
      return snapshot && snapshot->title == title && snapshot->playbackState == state;
    });
  };
  EXPECT_TRUE(titled("First Song", "playing")) << "a paused player changed later does not hide the playing one";

  bus.set("second", "Metadata", "{'xesam:title': <'Second Again'>}");
  bus.set("first", "PlaybackStatus", "'Paused'");
  EXPECT_TRUE(titled("First Song", "paused")) << "with none playing, the most recently changed";

  bus.set("second", "PlaybackStatus", "'Playing'");
  EXPECT_TRUE(titled("Second Again", "playing"));
}

TEST_F(NowPlayingDbusTest, APlayerTitleOfAMillionCharactersStillFitsTheMediaStateIntoAnEnvelope) {
  REQUIRE_PRIVATE_BUS(bus);
  addPlayer("vemoralong", "Short", "Playing");
  // Too long for a command line: the player is given it from Python.
  auto result = test::runCommand(
      "DBUS_SESSION_BUS_ADDRESS='" + bus.address() +
      "' /usr/bin/python3 -c \"import dbus; dbus.SessionBus().get_object('org.mpris.MediaPlayer2.vemoralong', "
      "'/org/mpris/MediaPlayer2').Set('org.mpris.MediaPlayer2.Player', 'Metadata', "
      "dbus.Dictionary({'xesam:title': 'T' * 990000}, signature='sv'), "
      "dbus_interface='org.freedesktop.DBus.Properties')\" 2>&1");
  ASSERT_EQ(result.exitStatus, 0) << result.output;

  auto adapter = std::make_shared<MacNowPlayingAdapterClient>(bus.adapterWrapper(), recorder);
  MacMediaControlService service(std::make_shared<test::FakeInput>(), recorder, false,
                                 std::make_shared<test::FakeVolumeControl>(), adapter);
  auto stream = service.stateUpdates();
  auto longTitle = nextMatching<HostMediaState>(stream, [](const HostMediaState& state) {
    return state.primarySession && state.primarySession->title.starts_with("TTTT");
  });
  ASSERT_TRUE(longTitle) << "the long title never arrived";
  const HostMediaSession& session = *longTitle->primarySession;
  EXPECT_EQ(session.title, std::string(MacMediaControlService::maximumTextBytes, 'T'));
  EXPECT_LE(session.sessionID.size(), MacMediaControlService::maximumTextBytes);
  Bytes encoded = encodeMessage(EnvelopeFactory().mediaState(*longTitle, 1));
  EXPECT_LE(encoded.size(), PlainTcpChannel::maxMessageSize) << "the phone would be sent nothing";
}

// Our adapter run on its own, its output a pipe that the test reads only when it
// asks for a line, and a player that flips between playing and paused every 5 ms
// (flipping_player.py) until it stops at flip `flips`.
struct AdapterOutputTest : NowPlayingDbusTest {
  const std::filesystem::path done = bus.directory() / "done";
  std::optional<PipeLines> lines;
  std::optional<test::ChildProcess> adapter;
  std::optional<test::ChildProcess> player;

  void startAdapter() {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    lines.emplace(output[0]);
    adapter.emplace(std::vector<std::string>{bus.adapterWrapper().string(), "--stream"},
                    test::LaunchOptions{.environment = bus.environment({test::sanitizerOptionsForPeakMemory()}),
                                        .descriptors = {{STDOUT_FILENO, output[1]}}});
    ::close(output[1]);
  }
  // flipping_player.py's arguments after its name.
  void startPlayer(std::vector<std::string> arguments) {
    arguments.insert(
        arguments.begin(),
        {"/usr/bin/python3", (test::sourceDirectory() / "tests/MacHostPlatform/Media/flipping_player.py").string(),
         "flipper"});
    player.emplace(std::move(arguments), test::LaunchOptions{.environment = bus.environment()});
  }
  bool playerFinished() {
    return test::eventually([&] { return std::filesystem::exists(done); }, 60s);
  }
  // The payloads of the lines read until one that `isLast`, which is the last;
  // none when it is not among the first `limit` lines.
  std::vector<nlohmann::json> payloadsUntil(const std::function<bool(const nlohmann::json&)>& isLast,
                                            std::size_t limit) {
    std::vector<nlohmann::json> payloads;
    while (payloads.size() < limit) {
      auto line = lines->next(30s);
      if (!line) break;
      payloads.push_back(nlohmann::json::parse(*line).at("payload"));
      if (isLast(payloads.back())) return payloads;
    }
    ADD_FAILURE() << "the awaited line was not among the first " << payloads.size() << " lines";
    return {};
  }
};

// The players on the bus are read before the first line: a first line without
// them would tell the host, at every start of the adapter, that nothing plays.
TEST_F(AdapterOutputTest, TheFirstLineShowsThePlayerThatWasThereAtTheStart) {
  REQUIRE_PRIVATE_BUS(bus);
  addPlayer("early", "Early Song", "Playing");
  ASSERT_NO_FATAL_FAILURE(startAdapter());
  auto line = lines->next(20s);
  ASSERT_TRUE(line);
  EXPECT_EQ(nlohmann::json::parse(*line)["payload"].value("title", ""), "Early Song") << *line;
}

// Each flip announces a 1 MB title and a 1 MB cover while the host reads nothing:
// the adapter keeps the line it is writing and the latest state, not a line per
// flip (nor GDBus's queue of the signals), and once it is read again it soon
// shows how the player ended, its texts cut as the host would cut them.
TEST_F(AdapterOutputTest, APlayerFlippingFasterThanTheHostReadsLeavesTheAdapterSmallAndShowsItsLatestState) {
  REQUIRE_PRIVATE_BUS(bus);
  constexpr int flips = 200;
  const auto cover = bus.directory() / "cover.bin";
  std::ofstream(cover, std::ios::binary) << std::string(1'000'000, 'c');
  ASSERT_NO_FATAL_FAILURE(startAdapter());
  startPlayer({"1000000", cover.string(), "5", std::to_string(flips), done.string()});
  ASSERT_TRUE(playerFinished());

  const long peak = test::peakResidentMegabytes(adapter->pid());
  std::printf("The adapter's peak resident memory: %ld MB.\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200) << "the adapter kept what it could not write";

  // The line cut short by the full pipe, perhaps one more, then the latest state.
  const std::string lastFlip = "/flip/" + std::to_string(flips);
  auto payloads = payloadsUntil(
      [&](const nlohmann::json& payload) { return payload.value("uniqueIdentifier", "") == lastFlip; }, 5);
  ASSERT_FALSE(payloads.empty());
  for (const auto& payload : payloads) {
    if (payload.contains("title")) {
      EXPECT_EQ(payload["title"].get_ref<const std::string&>().size(), MacMediaControlService::maximumTextBytes);
    }
  }
  EXPECT_EQ(payloads.back()["playing"], false);
  EXPECT_EQ(payloads.back()["artworkData"].get<std::string>().size(), 1'333'336u) << "the cover, base64, arrives whole";
}

// A player that only says that its properties changed, every 5 ms, and answers a
// reading of them 100 ms later: the adapter reads it once for all the signals
// that came while it waited. Read synchronously once per signal, the signals
// piled up: another player's change, told after them, waited behind every one.
TEST_F(AdapterOutputTest, APlayerThatOnlyInvalidatesItsStateIsReadOnceForTheSignalsThatCameMeanwhile) {
  REQUIRE_PRIVATE_BUS(bus);
  constexpr int flips = 100;
  addPlayer("steady", "Steady Song", "Playing");
  ASSERT_NO_FATAL_FAILURE(startAdapter());
  startPlayer({"10", "/nonexistent/cover.png", "5", std::to_string(flips), done.string(), "100"});
  ASSERT_TRUE(playerFinished());

  bus.set("steady", "Metadata", "{'xesam:title': <'Changed Song'>}");
  auto payloads =
      payloadsUntil([](const nlohmann::json& payload) { return payload.value("title", "") == "Changed Song"; }, 1000);
  ASSERT_FALSE(payloads.empty());
  // The change may well be seen before the flipping player's first answer, 100 ms
  // after it was asked; read one by one, its answers for every signal would all
  // have come before. Each reading is two calls: its desktop entry and its state.
  int readings = 0;
  EXPECT_TRUE(test::eventually([&] {
    std::ifstream(done.string() + ".readings") >> readings;
    return readings > 0;
  })) << "the flipping player was never read";
  EXPECT_LT(readings, flips) << "the flipping player was read for every signal before the change was seen";
}

// An output for the adapter: the end it writes to, which the test keeps as well,
// so that the two share one open file description as a shell and the programs it
// runs share a terminal; and the end the test reads.
struct SharedOutput {
  FileDescriptor written;
  FileDescriptor read;
};

enum class OutputKind { pipe, terminal, socket };

std::optional<SharedOutput> makeOutput(OutputKind kind) {
  int ends[2] = {-1, -1};
  switch (kind) {
    case OutputKind::pipe:
      if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
      return SharedOutput{FileDescriptor(ends[1]), FileDescriptor(ends[0])};
    case OutputKind::socket:
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
      return SharedOutput{FileDescriptor(ends[1]), FileDescriptor(ends[0])};
    case OutputKind::terminal: {
      FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return std::nullopt;
      FileDescriptor terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (!terminal) return std::nullopt;
      return SharedOutput{std::move(terminal), std::move(master)};
    }
  }
  return std::nullopt;
}

// Run by hand, the adapter writes to the terminal, whose open file description
// the shell and the programs after it share; any output handed down is shared
// so. The adapter writes without blocking, yet once it has ended, however it
// ended, that description blocks again: a shell would otherwise get EAGAIN. A
// pipe or a terminal is opened afresh, a socket cannot be, so the flag is put
// back as the adapter ends, by a signal as before or by its own exit.
TEST_F(NowPlayingDbusTest, TheOutputTheAdapterWasGivenBlocksAgainOnceItHasEnded) {
  REQUIRE_PRIVATE_BUS(bus);
  struct Case {
    const char* name;
    OutputKind kind;
    int signal;  // 0: the reading end is closed, so the adapter's first write ends it with status 0
  };
  const std::vector<Case> cases = {
      {"a pipe, SIGTERM", OutputKind::pipe, SIGTERM},
      {"a terminal, SIGINT", OutputKind::terminal, SIGINT},
      {"a socket, SIGTERM", OutputKind::socket, SIGTERM},
      {"a socket, SIGHUP", OutputKind::socket, SIGHUP},
      {"a socket nobody reads any more", OutputKind::socket, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SharedOutput> output = makeOutput(c.kind);
    ASSERT_TRUE(output) << std::strerror(errno);
    test::ChildProcess adapter(
        {VEMORA_NOW_PLAYING_ADAPTER_PATH, "--stream"},
        {.environment = bus.environment(), .descriptors = {{STDOUT_FILENO, output->written.get()}}});
    std::optional<int> status;
    if (c.signal != 0) {
      PipeLines lines(output->read.release());
      auto first = lines.next(20s);
      ASSERT_TRUE(first) << "the adapter wrote nothing";
      EXPECT_TRUE(first->starts_with(R"({"type":"data")")) << *first;
      ::kill(adapter.pid(), c.signal);
      status = adapter.waitForExit(10s);
      ASSERT_TRUE(status) << "the adapter did not end";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
    } else {
      output->read.reset();
      status = adapter.waitForExit(20s);
      ASSERT_TRUE(status) << "the adapter did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
    EXPECT_EQ(::fcntl(output->written.get(), F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
  }
}

// Where the environment names no session bus (no DBUS_SESSION_BUS_ADDRESS, no
// socket in the runtime folder), the adapter says so and ends at once, as the
// host's session services do. GLib's own lookup would start a bus through
// dbus-launch on the X display, which outlives the adapter.
TEST(NowPlayingAdapter, WithADisplayButNoSessionBusNamedItSaysSoAndStartsNone) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    if (std::getenv("VEMORA_TEST_DESKTOP") != nullptr) FAIL() << "the test desktop gave no DISPLAY";
    GTEST_SKIP() << "needs an X display (DISPLAY), where GLib would start a session bus";
  }
  // Nothing but this adapter has it in its environment.
  test::TemporaryDirectory runtime;
  const std::string runtimeVariable = "XDG_RUNTIME_DIR=" + runtime.path().string();
  // Standard error to standard output, where the result holds it.
  const test::CommandResult result =
      test::runCommand("env -i PATH=/usr/bin:/bin " + test::shellQuoted("HOME=" + runtime.path().string()) + " " +
                       test::shellQuoted(std::string("DISPLAY=") + display) + " " + test::shellQuoted(runtimeVariable) +
                       " timeout 10 " + test::shellQuoted(VEMORA_NOW_PLAYING_ADAPTER_PATH) + " --stream 2>&1");
  EXPECT_EQ(result.exitStatus, 1) << result.output;
  EXPECT_NE(result.output.find("vemora-now-playing-adapter: no session bus runs (DBUS_SESSION_BUS_ADDRESS is unset)"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(test::eventually([&] { return test::processesWith(runtimeVariable).empty(); }))
      << testing::PrintToString(test::processesWith(runtimeVariable));
}

}  // namespace
}  // namespace vemora
