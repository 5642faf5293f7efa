#include "HostMenuApp/Services/linux/AvahiLocalNetworkPermissionClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

TEST(AvahiLocalNetworkPermissionClientTest, DoesNotWorkAtOnceWhenNoDaemonIsOnTheBus) {
  test::PrivateBus bus("system");
  ASSERT_TRUE(bus.answering());
  test::ScopedEnvironment environment;
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  AvahiLocalNetworkPermissionClient client;
  ProbeOutcome outcome = probe(client);
  EXPECT_FALSE(outcome.works);
  EXPECT_LT(outcome.took, std::chrono::seconds(1)) << "no waiting for the time-out";

  // Nor without any bus at all.
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vemora-test-bus");
  outcome = probe(client);
  EXPECT_FALSE(outcome.works);
  EXPECT_LT(outcome.took, std::chrono::seconds(1));
}

TEST(AvahiLocalNetworkPermissionClientTest, AClientDestroyedWhileProbingNeverCalls) {
  test::PrivateBus bus("system");
  ASSERT_TRUE(bus.answering());
  test::ScopedEnvironment environment;
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  std::atomic<int> calls = 0;
  {
    AvahiLocalNetworkPermissionClient client;
    for (int i = 0; i < 5; ++i) client.requestProbe([&](bool) { ++calls; });
  }
  const int atDestruction = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls, atDestruction) << "nothing arrives after the client is gone";
}

}  // namespace
}  // namespace vemora
