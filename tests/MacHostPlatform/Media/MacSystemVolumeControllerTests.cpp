/*
 * Tests MacSystemVolumeController against a fake backend whose volume, mute and failures the test
 * sets directly, and which records each write as text. The controller's calls run on the backend's
 * executor, here a two-thread pool. Its second argument, 5, is the step size: a step down from 0.5
 * writes 0.45. The tests pin rounding and clamping, prefer an announced reading over asking the
 * device, toggle mute, and check that backend errors reach the caller unchanged.
 */
#include "MacHostPlatform/Media/MacSystemVolumeController.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

// A device whose properties the test sets; writes are recorded as text.
class FakeVolumeBackend : public MacCoreAudioVolumeBackend {
 public:
  explicit FakeVolumeBackend(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  std::optional<float> scalar;
  std::optional<bool> muted;
  bool muteSettable = true;
  std::optional<HostError> deviceFailure;
  std::vector<std::string> writes;
  std::optional<VolumeReading> announced;

  // The controller gets this executor for its calls, so everything runs on the test's pool.
  asio::any_io_executor callExecutor() override { return executor_; }
  std::optional<VolumeReading> announcedReading() override { return announced; }
  std::uint32_t defaultOutputDeviceID() override {
    // A set failure makes every path that asks for the device throw, which shows whether the
    // device was asked.
    if (deviceFailure) throw *deviceFailure;
    return 0;
  }
  std::optional<float> volumeScalar(std::uint32_t) override { return scalar; }
  std::optional<bool> isMuted(std::uint32_t) override { return muted; }
  void setVolumeScalar(float value, std::uint32_t) override { writes.push_back("volume=" + std::to_string(value)); }
  void setMuted(bool value, std::uint32_t) override {
    if (!muteSettable) throw muteNotSettable();
    writes.push_back(value ? "mute=true" : "mute=false");
  }

 private:
  asio::any_io_executor executor_;
};

struct VolumeControllerTest : ::testing::Test {
  test::IoThreadPool pool{2};
  std::shared_ptr<FakeVolumeBackend> backend = std::make_shared<FakeVolumeBackend>(pool.executor());
  MacSystemVolumeController controller{backend, 5};

  template <class Operation>
  auto run(Operation operation) {
    // The operation runs on the pool, and any exception thrown there reaches the caller.
    return pool.run([&]() { return operation(controller); });
  }
};

TEST_F(VolumeControllerTest, LevelIsTheScalarInPercentRoundedHalfUpAndCappedAt100) {
  struct Case {
    float scalar;
    std::uint32_t level;
  };
  // The level is the scalar times 100, rounded half up: 0.994 gives 99.4 and so 99, while 0.995
  // gives 100. Values above 1 cap at 100 and negative ones give 0.
  for (auto c : {Case{0.6F, 60}, Case{0.994F, 99}, Case{0.995F, 100}, Case{1.0F, 100}, Case{1.53F, 100}, Case{-0.2F, 0},
                 Case{0.37F, 37}}) {
    backend->scalar = c.scalar;
    auto state = run([](auto& volume) { return volume.state(); });
    ASSERT_TRUE(state) << c.scalar;
    EXPECT_EQ(state->volumeLevel, c.level) << c.scalar;
  }
}

TEST_F(VolumeControllerTest, NoVolumeMeansNoStateAndAnUnreadableMuteCountsAsUnmuted) {
  backend->muted = true;
  // Without a volume scalar there is no state, even though mute can be read.
  EXPECT_EQ(run([](auto& volume) { return volume.state(); }), std::nullopt);

  backend->scalar = 0.5F;
  backend->muted.reset();
  EXPECT_EQ(run([](auto& volume) { return volume.state(); }), (HostVolumeState{50, false}));
}

TEST_F(VolumeControllerTest, AnAnnouncedReadingAnswersTheStateWithoutAskingTheDevice) {
  // Any device query would now throw, so the cases pass only if the announced reading alone is
  // used.
  backend->deviceFailure = HostError::operationFailed("the device was asked");
  struct Case {
    VolumeReading announced;
    std::optional<HostVolumeState> state;
  };
  for (const auto& c :
       {Case{{0.37F, true}, HostVolumeState{37, true}}, Case{{0.995F, std::nullopt}, HostVolumeState{100, false}},
        Case{{std::nullopt, true}, std::nullopt}}) {
    backend->announced = c.announced;
    EXPECT_EQ(run([](auto& volume) { return volume.state(); }), c.state);
  }
  backend->announced.reset();
  EXPECT_THROW(run([](auto& volume) { return volume.state(); }), HostError) << "without one the device is asked";
}

TEST_F(VolumeControllerTest, SetsAndStepsWithinZeroAndOneHundred) {
  struct Case {
    std::optional<float> current;
    std::string action;
    std::string written;
  };
  // Targets are clamped to 0 to 1 before writing: "set 150" writes 1.0, and 0.98 up writes 1.0. An
  // unreadable volume counts as 0, so a step up writes 0.05.
  const std::vector<Case> cases = {
      {0.5F, "set 150", "volume=1.000000"},    {0.5F, "set 0", "volume=0.000000"}, {0.98F, "up", "volume=1.000000"},
      {1.0F, "up", "volume=1.000000"},         {0.03F, "down", "volume=0.000000"}, {0.5F, "down", "volume=0.450000"},
      {std::nullopt, "up", "volume=0.050000"},
  };
  for (const auto& c : cases) {
    backend->scalar = c.current;
    backend->writes.clear();
    run([&](auto& volume) -> asio::awaitable<void> {
      if (c.action == "up") co_return co_await volume.stepVolume(true);
      if (c.action == "down") co_return co_await volume.stepVolume(false);
      // substr(4) skips "set ", leaving the number.
      co_await volume.setVolume(static_cast<std::uint32_t>(std::stoul(c.action.substr(4))));
    });
    EXPECT_EQ(backend->writes, std::vector<std::string>{c.written}) << c.action;
  }
}

TEST_F(VolumeControllerTest, ToggleMuteWritesTheOppositeOfWhatItReads) {
  for (auto [current, written] :
       {std::pair{std::optional(true), "mute=false"}, std::pair{std::optional(false), "mute=true"},
        std::pair{std::optional<bool>(), "mute=true"}}) {
    backend->muted = current;
    backend->writes.clear();
    run([](auto& volume) { return volume.toggleMute(); });
    EXPECT_EQ(backend->writes, std::vector<std::string>{written});
  }
}

TEST_F(VolumeControllerTest, BackendErrorsPassUnchanged) {
  backend->muteSettable = false;
  try {
    run([](auto& volume) { return volume.toggleMute(); });
    FAIL() << "toggleMute did not throw";
  } catch (const HostError& error) {
    EXPECT_EQ(error, muteNotSettable());
    EXPECT_EQ(error.message(), "The current output device does not expose settable software mute.");
  }

  backend->deviceFailure = volumeReadFailed(VolumeProperty::defaultOutputDevice, 6);
  try {
    run([](auto& volume) { return volume.state(); });
    FAIL() << "state did not throw";
  } catch (const HostError& error) {
    EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
    // The message carries the property's selector number and the status that failed.
    EXPECT_EQ(error.message(), "CoreAudio read failed for selector 1682929012 with status 6.");
  }
}

}  // namespace
}  // namespace vemora
