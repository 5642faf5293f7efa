#include "HostMenuApp/Services/linux/AvahiLocalNetworkPermissionClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/AvahiBrowse.hpp"

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

struct ProbeOutcome {
  bool works;
  Clock::duration took;
};

// One probe, waited for on the test's thread (the completion comes from the
// probe's own thread).
ProbeOutcome probe(AvahiLocalNetworkPermissionClient& client) {
  std::promise<bool> outcome;
  const Clock::time_point start = Clock::now();
  client.requestProbe([&](bool works) { outcome.set_value(works); });
  std::future<bool> result = outcome.get_future();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("the probe gave no outcome");
  }
  return {result.get(), Clock::now() - start};
}

TEST(AvahiLocalNetworkPermissionClientTest, WorksAboutASecondAfterTheBrowserRunsOnTheTestDaemon) {
  if (!test::avahiDaemonIsOurs()) GTEST_SKIP() << test::avahiSkipReason();
  AvahiLocalNetworkPermissionClient client;
  ProbeOutcome first = probe(client);
  EXPECT_TRUE(first.works);
  EXPECT_GE(first.took, std::chrono::seconds(1));
  EXPECT_LT(first.took, std::chrono::seconds(4)) << "well before the time-out";

  // The finished probe is let go at the next one, which works the same.
  EXPECT_TRUE(probe(client).works);
}

TEST(AvahiLocalNetworkPermissionClientTest, AClientDestroyedWhileItsProbesRunNeverCallsThem) {
  if (!test::avahiDaemonIsOurs()) GTEST_SKIP() << test::avahiSkipReason();
  std::atomic<int> calls = 0;
  {
    AvahiLocalNetworkPermissionClient client;
    for (int i = 0; i < 3; ++i) client.requestProbe([&](bool) { ++calls; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(calls, 0) << "each was within its settle time when the client went";
}

// In a process of its own: libdbus reads the system bus's address once per
// process. 0 when the probe fails at once.
int probeWithoutDaemon() {
  test::PrivateBus bus("system");
  if (!bus.answering()) {
    std::cerr << "cannot start a private bus" << std::endl;
    return 2;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  AvahiLocalNetworkPermissionClient client;
  ProbeOutcome outcome = probe(client);
  if (outcome.works || outcome.took >= std::chrono::seconds(1)) {
    std::cerr << "works: " << outcome.works << ", after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count() << " ms" << std::endl;
    return 1;
  }
  return 0;
}

TEST(AvahiLocalNetworkPermissionClientTest, DoesNotWorkAtOnceWhenNoDaemonIsOnTheBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(probeWithoutDaemon()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vemora
