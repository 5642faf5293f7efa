#include "MacHostPlatform/Media/linux/PulseAudioVolume.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "MacHostPlatform/Media/ChildProcess.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeController.hpp"
#include "MacHostPlatform/Media/PrivateAudioServer.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

bool onTestDesktop() { return std::getenv("VEMORA_TEST_DESKTOP") != nullptr; }

using test::PrivateAudioServer;

bool pulseAudioInstalled() { return std::filesystem::exists("/usr/bin/pulseaudio"); }

#define REQUIRE_AUDIO_SERVER(server)                                                         \
  if (!pulseAudioInstalled() || !(server).ready()) {                                         \
    if (onTestDesktop()) FAIL() << "the test desktop has no working pulseaudio";             \
    GTEST_SKIP() << "pulseaudio is not installed or did not start; the audio tests need it"; \
  }

struct PulseAudioVolumeTest : ::testing::Test {
  test::IoThreadPool pool{2};

  template <class Operation>
  auto run(MacSystemVolumeController& controller, Operation operation) {
    return pool.run([&]() { return operation(controller); });
  }
};

TEST_F(PulseAudioVolumeTest, SetVolumeAndMuteAreWhatPactlShows) {
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  // The only sink of a fresh server has index 0, which is a sink like any other.
  EXPECT_EQ(server.pactl("list short sinks").output.substr(0, 2), "0\t");
  MacSystemVolumeController controller(std::make_shared<PulseAudioVolume>(server.server()), 5);

  run(controller, [](auto& volume) { return volume.setVolume(37); });
  EXPECT_NE(server.pactl("get-sink-volume vemora_test_null").output.find("front-left: 24248 /  37%"), std::string::npos)
      << server.pactl("get-sink-volume vemora_test_null").output;
  EXPECT_NE(server.pactl("get-sink-volume vemora_test_null").output.find("front-right: 24248 /  37%"),
            std::string::npos);

  run(controller, [](auto& volume) { return volume.toggleMute(); });
  EXPECT_EQ(server.pactl("get-sink-mute vemora_test_null").output, "Mute: yes\n");
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{37, true}));

  run(controller, [](auto& volume) { return volume.stepVolume(true); });
  run(controller, [](auto& volume) { return volume.toggleMute(); });
  EXPECT_EQ(server.pactl("get-sink-mute vemora_test_null").output, "Mute: no\n");
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{42, false}));
}

TEST_F(PulseAudioVolumeTest, ReadsFollowChangesMadeOutside) {
  PrivateAudioServer server(true);
  REQUIRE_AUDIO_SERVER(server);
  MacSystemVolumeController controller(std::make_shared<PulseAudioVolume>(server.server()), 5);
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{100, false}));

  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 62%").exitStatus, 0);
  ASSERT_EQ(server.pactl("set-sink-mute vemora_test_null 1").exitStatus, 0);
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); }), (HostVolumeState{62, true}));

  // Channels are averaged, and above the normal volume reads as full.
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 20% 60%").exitStatus, 0);
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); })->volumeLevel, 40u);
  ASSERT_EQ(server.pactl("set-sink-volume vemora_test_null 130%").exitStatus, 0);
  EXPECT_EQ(run(controller, [](auto& volume) { return volume.state(); })->volumeLevel, 100u);
}

TEST_F(PulseAudioVolumeTest, WithoutAnySinkOrServerTheErrorsNameTheDefaultDevice) {
  PrivateAudioServer server(false);
  REQUIRE_AUDIO_SERVER(server);
  MacSystemVolumeController noSink(std::make_shared<PulseAudioVolume>(server.server()), 5);
  test::TemporaryDirectory nowhere;
  MacSystemVolumeController noServer(std::make_shared<PulseAudioVolume>("unix:" + (nowhere.path() / "native").string()),
                                     5);

  auto errorOf = [&](MacSystemVolumeController& controller) -> std::optional<HostError> {
    try {
      run(controller, [](auto& volume) { return volume.setVolume(40); });
    } catch (const HostError& error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(errorOf(noSink), HostError::unsupported("No default CoreAudio output device is available."));
  EXPECT_EQ(errorOf(noServer),
            HostError::operationFailed("CoreAudio read failed for selector 1682929012 with status 6."));
}

}  // namespace
}  // namespace vemora
