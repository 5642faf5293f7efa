#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/support/FakeHostController.hpp"
#include "HostMenuApp/support/MainLoop.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"
#include "MainActor/ManualMainTimeline.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// The model's refreshes and debounce wait on a timeline the test moves by hand.
// Its sleeps run on a one-thread pool, so they end, and their coroutines resume
// on the GUI thread, in the order the timeline ends them.
class HostLifecycleModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<HostLifecycleModel> model(std::chrono::milliseconds debounce = 500ms) {
    return HostLifecycleModel::create(host, settings, debounce, test::mainSleepFunction(timeline, pool.executor()));
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TemporaryDirectory folder;
  std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(
      UserDefaults::open(folder.path(), std::nullopt), AppRuntimeOptions::fixed({}, {"vemora-host"}),
      UserDefaults::open(folder.path(), std::nullopt));
  std::shared_ptr<test::FakeHostController> host = std::make_shared<test::FakeHostController>();
  test::ManualTimeline timeline;
  test::IoThreadPool pool{1};
};

TEST_F(HostLifecycleModelTest, OneStatusLoopRefreshesASecondAfterTheStartAndASecondAfterEachRefreshEnds) {
  host->operationDuration = 300ms;
  auto lifecycle = model();
  lifecycle->startStatusRefreshLoop();
  lifecycle->startStatusRefreshLoop();
  ASSERT_TRUE(timeline.waitForSleepers(1));
  timeline.advance(HostLifecycleModel::statusRefreshInterval - 1ns);
  EXPECT_EQ(timeline.pendingSleepers(), 1u) << "the pause ended early";

  timeline.advance(1ns);
  ASSERT_TRUE(test::processEventsUntil([&] { return !host->calls().empty(); }));
  // The pause is counted from the end of the 300 ms refresh, not from its start.
  EXPECT_TRUE(host->performed().empty());
  EXPECT_EQ(timeline.pendingSleepers(), 0u) << "the next pause began during the refresh";
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() == 1; }));
  ASSERT_TRUE(timeline.waitForSleepers(1));
  EXPECT_EQ(host->calls().size(), 1u) << "a second loop refreshes beside the first";

  timeline.advance(HostLifecycleModel::statusRefreshInterval);
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() == 2; }));
  for (const auto& refresh : host->performed()) {
    EXPECT_EQ(refresh.call, "refreshStatus()");
    EXPECT_EQ(refresh.settings, settings);
  }

  // Torn down while the loop sleeps: the sleep ends at once, without a refresh.
  ASSERT_TRUE(timeline.waitForSleepers(1));
  lifecycle.reset();
  EXPECT_EQ(timeline.pendingSleepers(), 0u);
  EXPECT_EQ(host->calls().size(), 2u);
}

TEST_F(HostLifecycleModelTest, OnlyTheLastOfCloseConfigurationRefreshesRunsOneDebounceAfterIt) {
  auto lifecycle = model(500ms);
  std::vector<int> ran;
  auto action = [&](int number) { return [&ran, number] { ran.push_back(number); }; };

  lifecycle->scheduleConfigurationRefresh(action(1));
  ASSERT_TRUE(timeline.waitForSleeps(1, 1));
  timeline.advance(200ms);
  lifecycle->scheduleConfigurationRefresh(action(2));
  ASSERT_TRUE(timeline.waitForSleeps(2, 1));
  timeline.advance(200ms);
  lifecycle->scheduleConfigurationRefresh(action(3));
  ASSERT_TRUE(timeline.waitForSleeps(3, 1));
  timeline.advance(500ms - 1ns);
  EXPECT_EQ(timeline.pendingSleepers(), 1u) << "the debounce ended early";

  // The replaced ones resume first, cancelled, and run nothing.
  timeline.advance(1ns);
  ASSERT_TRUE(test::processEventsUntil([&] { return !ran.empty(); }));
  EXPECT_EQ(ran, std::vector<int>{3});
}

TEST_F(HostLifecycleModelTest, RefreshesADebounceApartBothRun) {
  auto lifecycle = model(500ms);
  std::vector<int> ran;
  lifecycle->scheduleConfigurationRefresh([&] { ran.push_back(1); });
  ASSERT_TRUE(timeline.waitForSleepers(1));
  timeline.advance(500ms);
  ASSERT_TRUE(test::processEventsUntil([&] { return ran.size() == 1; }));
  lifecycle->scheduleConfigurationRefresh([&] { ran.push_back(2); });
  ASSERT_TRUE(timeline.waitForSleeps(2, 1));
  timeline.advance(500ms);
  ASSERT_TRUE(test::processEventsUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// Nothing the model started keeps it: it goes at once, its pending refresh and
// its loop are cancelled and freed, and an operation in flight still ends.
TEST_F(HostLifecycleModelTest, AModelTornDownWithWorkPendingGoesAtOnceAndCancelsIt) {
  host->operationDuration = 200ms;
  auto lifecycle = model(500ms);
  lifecycle->startStatusRefreshLoop();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> refreshCaptures = captured;
  bool ran = false;
  lifecycle->scheduleConfigurationRefresh([&ran, captured = std::move(captured)] { ran = true; });
  lifecycle->startHost();
  ASSERT_TRUE(timeline.waitForSleepers(2));

  std::weak_ptr<HostLifecycleModel> gone = lifecycle;
  lifecycle.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(timeline.pendingSleepers(), 0u);
  EXPECT_TRUE(test::processEventsUntil([&] { return refreshCaptures.expired(); })) << "the refresh was left suspended";
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() == 1; }));
  timeline.advance(10s);
  test::processEventsFor(20ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(host->calls(), std::vector<std::string>{"start()"});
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

  // The model may go: each task holds the controller and the settings until its
  // operation has ended.
  lifecycle.reset();
  ASSERT_TRUE(test::processEventsUntil([&] { return host->performed().size() == expected.size(); }));
  for (const auto& performed : host->performed()) EXPECT_EQ(performed.settings, settings) << performed.call;
}

}  // namespace
}  // namespace vemora
