/*
 * Drives a PulseAudioVolume behind a MacSystemVolumeController against a private pulseaudio
 * server, and checks each result with pactl, the server's own command-line client. Each test
 * starts its own PrivateAudioServer. When the server cannot run, the test is skipped, or fails on
 * the test desktop. Controller calls go through the fixture's run helper on a two-thread pool.
 * Writes made through the controller are read back with pactl, and changes made with pactl are
 * read back through state() or the backend's announcedReading(). These reads are polled with
 * eventually because the server reports changes a moment later.
 */
#include "MacHostPlatform/Media/linux/PulseAudioVolume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeController.hpp"
#include "MacHostPlatform/Media/PrivateAudioServer.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// Only the variable's presence is checked, so any value, even an empty one, marks the test
// desktop, where a missing audio server is a failure rather than a reason to skip.
bool onTestDesktop() { return std::getenv("VEMORA_TEST_DESKTOP") != nullptr; }

using test::PrivateAudioServer;

// Only this fixed path is looked at, so a pulseaudio binary elsewhere on PATH counts as not
// installed.
bool pulseAudioInstalled() { return std::filesystem::exists("/usr/bin/pulseaudio"); }

// A macro rather than a function, so that FAIL and GTEST_SKIP return from the calling test body
// itself; because of the short-circuit, ready() is never asked when pulseaudio is absent.
#define REQUIRE_AUDIO_SERVER(server)                                                         \
  if (!pulseAudioInstalled() || !(server).ready()) {                                         \
    if (onTestDesktop()) FAIL() << "the test desktop has no working pulseaudio";             \
    GTEST_SKIP() << "pulseaudio is not installed or did not start; the audio tests need it"; \
  }

// Each test gets a fresh pool of two threads, and controller calls are made on it rather than on
// the test thread.
struct PulseAudioVolumeTest : ::testing::Test {
  test::IoThreadPool pool{2};

  template <class Operation>
  auto run(MacSystemVolumeController& controller, Operation operation) {
    // The lambda captures controller and operation by reference, so it relies on pool.run being
    // done with it before run returns; the operation's result is handed back for EXPECT_EQ to
    // compare.
    return pool.run([&]() { return operation(controller); });
  }
};

// Worked through: setVolume(37) shows 37% on both channels, toggleMute shows Mute: yes with state
// {37, true}, then stepVolume(true) and a second toggle give {42, false}, which matches the 5
// passed to the controller.
TEST_F(PulseAudioVolumeTest, SetVolumeAndMuteAreWhatPactlShows) {
  // The true argument is the setup with the sink vemora_test_null, which pactl addresses by name
  // below; the last test passes false to get none.
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  // The only sink of a fresh server has index 0, which is a sink like any other.
  EXPECT_EQ(server.pactl("list short sinks").output.substr(0, 2), "0\t");
  // The controller shares ownership of the backend; this test never touches the backend directly.
  MacSystemVolumeController controller(std::make_shared<PulseAudioVolume>(server.server()), 5);

  run(controller, [](auto& volume) { return volume.setVolume(37); });
  // pactl's line for each channel carries a raw value next to the percentage, and both channels
  // are checked, so a write to only one channel fails.
  EXPECT_NE(server.pactl("get-sink-volume vemora_test_null").output.find("front-left: 24248 /  37%"), std::string::npos)
      << server.pactl("get-sink-volume vemora_test_null").output;
  EXPECT_NE(server.pactl("get-sink-volume vemora_test_null").output.find("front-right: 24248 /  37%"),
            std::string::npos);

  run(controller, [](auto& volume) { return volume.toggleMute(); });
  // The whole output, trailing newline included, is compared exactly.
  EXPECT_EQ(server.pactl("get-sink-mute vemora_test_null").output, "Mute: yes\n");
  // While muted, state() still reports the level that was set rather than zero.
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{37, true}));

  run(controller, [](auto& volume) { return volume.stepVolume(true); });
  run(controller, [](auto& volume) { return volume.toggleMute(); });
  EXPECT_EQ(server.pactl("get-sink-mute vemora_test_null").output, "Mute: no\n");
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{42, false}));
}

// Changes made with pactl, not through the controller, must show in state() once the server has
// announced them.
TEST_F(PulseAudioVolumeTest, ReadsFollowChangesMadeOutside) {
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  MacSystemVolumeController controller(std::make_shared<PulseAudioVolume>(server.server()), 5);
  // A fresh server's sink starts at full volume and unmuted, which state() reports as {100,
  // false}.
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{100, false}));

  // The server announces an outside change a moment after pactl has made it.
  auto readsSoon = [&](HostVolumeState expected) {
    // Each attempt runs state() on the pool again, so a stale value is retried until eventually
    // gives up.
    return test::eventually([&] { return run(controller, [](auto& volume) { return volume.state(); }) == expected; });
  };
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 62%").exitStatus, 0);
  ASSERT_EQ(server.pactl("set-sink-mute vemora_test_null 1").exitStatus, 0);
  // Volume and mute are set by two separate commands but awaited together in one expected state.
  EXPECT_TRUE(readsSoon({62, true}));

  // Channels are averaged, and above the normal volume reads as full.
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 20% 60%").exitStatus, 0);
  // Channels at 20% and 60% average to 40.
  EXPECT_TRUE(readsSoon({40, true}));
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 130%").exitStatus, 0);
  EXPECT_TRUE(readsSoon({100, true}));
}

// The level of an announced reading, if there is one.
std::optional<long> announcedLevel(PulseAudioVolume& volume) {
  // The reading is taken once, so both checks and the scaling look at the same value.
  auto reading = volume.announcedReading();
  // A reading without a scalar counts as no level at all, the same as no reading.
  if (!reading || !reading->scalar) return std::nullopt;
  // The scalar is a fraction of full volume: 0.62 times 100, rounded to the nearest whole number,
  // gives 62.
  return std::lround(*reading->scalar * 100);
}

// Nothing is announced before the first read, and outside changes to level, mute and the default
// sink are announced afterwards. After each write through the controller, any announcement already
// present must agree with that write.
TEST_F(PulseAudioVolumeTest, TheServersAnnouncementsAnswerReadsAndNeverOutliveAWriteOfOurs) {
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  auto backend = std::make_shared<PulseAudioVolume>(server.server());
  MacSystemVolumeController controller(backend, 5);
  EXPECT_EQ(backend->announcedReading(), std::nullopt) << "nothing is followed before the server was reached";
  // This first state() call reaches the server and starts the following; its result is not
  // checked.
  run(controller, [](auto& volume) { return volume.state(); });
  EXPECT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 100; }));

  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 62%").exitStatus, 0);
  EXPECT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 62; })) << "an outside change is announced";
  ASSERT_EQ(server.pactl("set-sink-mute vemora_test_null 1").exitStatus, 0);
  // Mute is checked on the reading itself, because announcedLevel carries only the level.
  EXPECT_TRUE(test::eventually([&] { return backend->announcedReading() && backend->announcedReading()->muted; }));

  // The phone is sent the state right after its command: what was announced
  // before the command must not answer for it.
  for (std::uint32_t level : {10U, 90U, 11U, 89U, 12U, 88U, 13U, 87U}) {
    run(controller, [level](auto& volume) { return volume.setVolume(level); });
    auto announced = announcedLevel(*backend);
    // Right after a write an absent announcement passes; only a different level fails.
    EXPECT_TRUE(!announced || *announced == level) << "announced " << *announced << " after setting " << level;
    // The sink stays muted from the pactl change above, so each expected state carries true.
    EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{level, true}));
  }
  run(controller, [](auto& volume) { return volume.toggleMute(); });
  auto announced = backend->announcedReading();
  EXPECT_TRUE(!announced || announced->muted == false) << "a mute of ours is not read back as before";
  // 87 is the last level written in the loop, and unmuting does not change it.
  EXPECT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 87; })) << "and then announced again";

  // Another sink becoming the default is announced too.
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=vemora_second").exitStatus, 0);
  ASSERT_EQ(server.pactl("set-sink-volume vemora_second 23%").exitStatus, 0);
  ASSERT_EQ(server.pactl("set-default-sink vemora_second").exitStatus, 0);
  EXPECT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 23; }));
}

// After a server restart, the old server's announced reading must be dropped, and later reads and
// announcements must come from the new server.
TEST_F(PulseAudioVolumeTest, AReadingEndsWithTheServerThatAnnouncedIt) {
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  auto backend = std::make_shared<PulseAudioVolume>(server.server());
  MacSystemVolumeController controller(backend, 5);
  // The level is changed before the first read, so the announced 62 cannot be mistaken for a fresh
  // server's 100.
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 62%").exitStatus, 0);
  run(controller, [](auto& volume) { return volume.state(); });
  ASSERT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 62; }));

  // The fresh server's sink is at full volume.
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(test::eventually([&] { return !backend->announcedReading(); })) << "the old server's reading is gone";
  auto readsFull = [&] {
    try {
      return run(controller, [](auto& volume) { return volume.state(); }) == HostVolumeState{100, false};
    } catch (const HostError&) {
      return false;  // the first call may still meet the old connection
    }
  };
  // eventually keeps retrying readsFull until a call reaches the restarted server.
  EXPECT_TRUE(test::eventually(readsFull)) << "the new server is asked";
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 30%").exitStatus, 0);
  EXPECT_TRUE(test::eventually([&] { return announcedLevel(*backend) == 30; })) << "and followed";
}

// Two failing setups: a server without any sink, and an address inside an empty temporary
// directory where nothing listens.
TEST_F(PulseAudioVolumeTest, WithoutAnySinkOrServerTheErrorsNameTheDefaultDevice) {
  PrivateAudioServer server(false);
  REQUIRE_AUDIO_SERVER(server);
  MacSystemVolumeController noSink(std::make_shared<PulseAudioVolume>(server.server()), 5);
  test::TemporaryDirectory nowhere;
  // The native socket path inside the empty directory names no server, so connecting fails.
  MacSystemVolumeController noServer(std::make_shared<PulseAudioVolume>("unix:" + (nowhere.path() / "native").string()),
                                     5);

  // Returns the HostError that setVolume(40) ends with, or nullopt when it succeeds; any other
  // exception escapes and fails the test.
  auto errorOf = [&](MacSystemVolumeController& controller) -> std::optional<HostError> {
    try {
      run(controller, [](auto& volume) { return volume.setVolume(40); });
    } catch (const HostError& error) {
      return error;
    }
    return std::nullopt;
  };
  // A missing sink is reported as unsupported, while an unreachable server is an operationFailed
  // carrying its own message.
  EXPECT_EQ(errorOf(noSink), HostError::unsupported("No default CoreAudio output device is available."));
  EXPECT_EQ(errorOf(noServer),
            HostError::operationFailed("CoreAudio read failed for selector 1682929012 with status 6."));
}

}  // namespace
}  // namespace vemora
