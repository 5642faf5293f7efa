// The runtime advertising through the real Avahi daemon on the loopback interface,
// seen with avahi-browse as a phone on the network would see it.
#include <gtest/gtest.h>

#include "MacHostCore/Discovery/linux/AvahiMdnsPublisher.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "support/AvahiBrowse.hpp"
#include "support/FakePlatform.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

TEST(HostRuntimeMdns, AdvertisesTheHostAndFollowsTheDiscoverySwitch) {
  // The test is skipped unless the helper finds a suitable Avahi daemon, because it needs the real
  // daemon on loopback.
  if (!test::avahiDaemonIsOurs()) GTEST_SKIP() << test::avahiSkipReason();
  test::TemporaryDirectory state;
  test::FakePlatform platform;
  test::IoThreadPool pool(2);
  HostConfiguration configuration = test::freePortsConfiguration(state.path());
  // The process ID in the name keeps concurrent runs from finding each other's service.
  configuration.hostName = "Vemora Runtime " + std::to_string(::getpid());
  auto runtime =
      HostRuntime::create(pool.executor(), configuration, platform.services(), std::chrono::seconds(1), nullptr);
  HostRuntimeSnapshot snapshot =
      pool.run([&]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await runtime->start(); });

  // The last argument asks to wait until the service is present (true) or gone (false). A found
  // record gives its port and TXT entries.
  auto seen = test::waitForService("_vemora._tcp", configuration.hostName, true);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->port, snapshot.tcpPort);
  // The TXT record holds exactly these three entries, with the host ID taken from the snapshot.
  EXPECT_EQ(seen->txt, (std::set<std::string>{"host_id=" + snapshot.hostID, "protocol=4", "platform=macOS"}));

  runtime->setMdnsAdvertisingEnabled(false);
  // Turning advertising off must make the service vanish from the browser, and turning it on must
  // bring it back.
  EXPECT_FALSE(test::waitForService("_vemora._tcp", configuration.hostName, false).has_value());
  runtime->setMdnsAdvertisingEnabled(true);
  EXPECT_TRUE(test::waitForService("_vemora._tcp", configuration.hostName, true).has_value());

  // A stop withdraws the advertisement, just as the discovery switch does.
  runtime->stop();
  EXPECT_FALSE(test::waitForService("_vemora._tcp", configuration.hostName, false).has_value());
}

}  // namespace
}  // namespace vemora
