#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/support/FakeHostController.hpp"
#include "HostMenuApp/support/MainLoop.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"

namespace vemora {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Clock = steady_clock;

// Timers never fire early, so lower bounds are exact up to the clock's rounding;
// upper bounds only catch a wait that never ended.
constexpr auto rounding = 5ms;
constexpr auto generous = 3s;

class HostLifecycleModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<HostLifecycleModel> model(milliseconds debounce = 500ms) {
    return HostLifecycleModel::create(host, settings, debounce);
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TemporaryDirectory folder;
  std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(
      UserDefaults::open(folder.path(), std::nullopt), AppRuntimeOptions::fixed({}, {"vemora-host"}),
      UserDefaults::open(folder.path(), std::nullopt));
  std::shared_ptr<test::FakeHostController> host = std::make_shared<test::FakeHostController>();
};

TEST_F(HostLifecycleModelTest, OneStatusLoopRefreshesASecondAfterTheStartAndASecondAfterEachRefreshEnds) {
  host->operationDuration = 300ms;
  auto lifecycle = model();
  Clock::time_point started = Clock::now();
  lifecycle->startStatusRefreshLoop();
  lifecycle->startStatusRefreshLoop();
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() >= 2; }));

  const auto& refreshes = host->performed();
  ASSERT_EQ(refreshes.size(), 2u) << "a second loop would refresh beside the first";
  EXPECT_EQ(refreshes[0].call, "refreshStatus()");
  EXPECT_EQ(refreshes[0].settings, settings);
  EXPECT_GE(refreshes[0].began - started, 1s - rounding);
  EXPECT_LT(refreshes[0].began - started, 1s + generous);
  // Counted from the end of the 300 ms refresh, not from its start.
  EXPECT_GE(refreshes[1].began - refreshes[0].ended, 1s - rounding);
  EXPECT_GE(refreshes[1].began - refreshes[0].began, 1300ms - rounding);

  // Torn down while the loop sleeps: the loop ends at once, without a refresh.
  lifecycle.reset();
  test::processEventsFor(1500ms);
  EXPECT_EQ(host->performed().size(), 2u);
  EXPECT_EQ(host->calls().size(), 2u);
}

TEST_F(HostLifecycleModelTest, OnlyTheLastOfCloseConfigurationRefreshesRunsOneDebounceAfterIt) {
  auto lifecycle = model(500ms);
  std::vector<std::pair<int, Clock::time_point>> ran;
  auto action = [&](int number) { return [&ran, number] { ran.emplace_back(number, Clock::now()); }; };

  lifecycle->scheduleConfigurationRefresh(action(1));
  test::processEventsFor(200ms);
  lifecycle->scheduleConfigurationRefresh(action(2));
  test::processEventsFor(200ms);
  Clock::time_point lastCall = Clock::now();
  lifecycle->scheduleConfigurationRefresh(action(3));
  ASSERT_TRUE(test::processEventsUntil([&] { return !ran.empty(); }));
  test::processEventsFor(700ms);

  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].first, 3);
  EXPECT_GE(ran[0].second - lastCall, 500ms - rounding);
  EXPECT_LT(ran[0].second - lastCall, 500ms + generous);
}

TEST_F(HostLifecycleModelTest, RefreshesFartherApartThanTheDebounceBothRunAndAPendingOneKeepsTheModel) {
  auto lifecycle = model(500ms);
  std::vector<int> ran;
  lifecycle->scheduleConfigurationRefresh([&] { ran.push_back(1); });
  test::processEventsFor(600ms);
  EXPECT_EQ(ran, std::vector<int>{1});
  lifecycle->scheduleConfigurationRefresh([&] { ran.push_back(2); });
  lifecycle.reset();
  ASSERT_TRUE(test::processEventsUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(HostLifecycleModelTest, EachForwardedOperationStartsAtOnceWithTheModelsSettings) {
  host->operationDuration = 300ms;
  auto lifecycle = model();
  const struct {
    std::function<void(HostLifecycleModel&)> forward;
    const char* call;
  } cases[] = {
      {[](HostLifecycleModel& m) { m.startHost(); }, "start()"},
      {[](HostLifecycleModel& m) { m.refreshStatus(); }, "refreshStatus()"},
      {[](HostLifecycleModel& m) { m.refreshPairingCode(); }, "refreshPairingCode()"},
      {[](HostLifecycleModel& m) { m.cancelPairingCode(); }, "cancelPairingCode()"},
      {[](HostLifecycleModel& m) { m.setMdnsAdvertisingEnabled(false); }, "setMdnsAdvertisingEnabled(false)"},
      {[](HostLifecycleModel& m) { m.setLowLatencyMouseEnabled(true); }, "setLowLatencyMouseEnabled(true)"},
      {[](HostLifecycleModel& m) { m.removeTrustedDevice("phone-1"); }, "removeTrustedDevice(phone-1)"},
  };
  // All begin before the first has ended: nothing orders them.
  std::vector<std::string> expected;
  for (const auto& forwarded : cases) {
    forwarded.forward(*lifecycle);
    expected.push_back(forwarded.call);
  }
  EXPECT_EQ(host->calls(), expected);
  EXPECT_TRUE(host->performed().empty());

  // The model may go: each task holds it until its operation has ended.
  lifecycle.reset();
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() == expected.size(); }));
  for (const auto& performed : host->performed()) EXPECT_EQ(performed.settings, settings) << performed.call;
}

}  // namespace
}  // namespace vemora
