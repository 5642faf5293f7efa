/*
 * Runs one contract over both the real runtime made by CoreHostServicesFactory and the fake
 * engine, so application code can expect the same behavior from each. The contract covers start,
 * the pairing window's cancel and refresh, settings, trusted devices, graceful stop, and restart
 * through refresh. Each async call runs to completion on a one-thread io pool. The real runtime
 * uses fake platform services and free loopback ports, with mDNS off and input in dry-run mode.
 * Further tests check trusted-device access without a runtime and that an unusable state directory
 * is refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Base/HostError.hpp"
#include "HostMenuApp/Services/CoreHostServicesFactory.hpp"
#include "HostMenuApp/support/FakeHostServicesFactory.hpp"
#include "support/FakePlatform.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono;

// The runtime as the application's engine, on free loopback ports, without
// discovery, over fake platform services.
class HostEngineTest : public ::testing::Test {
 protected:
  HostConfiguration configuration() const {
    HostConfiguration configuration = test::freePortsConfiguration(stateDirectory.path());
    configuration.hostName = "Engine Test";
    configuration.enableMdns = false;
    configuration.dryRunInput = true;
    return configuration;
  }

  template <class T>
  T await(asio::awaitable<T> work) {
    // The awaitable is move-only, so it is held in a shared_ptr to make the lambda copyable; the
    // lambda hands it over once for pool.run to run, and its result is returned.
    auto body = [work = std::make_shared<asio::awaitable<T>>(std::move(work))]() mutable { return std::move(*work); };
    return pool.run(std::move(body));
  }

  // What the application relies on, the same of the fake and of the real runtime.
  void checkContract(HostEngine& engine) {
    EXPECT_FALSE(engine.latestStatus().isRunning);

    await(engine.start());
    HostRuntimeStatus started = engine.latestStatus();
    EXPECT_TRUE(started.isRunning);
    ASSERT_TRUE(started.qrPayload);
    EXPECT_TRUE(started.qrPayload->starts_with("vemora://pair?d="));
    ASSERT_TRUE(started.pairingExpiresAt);
    // The pairing window is expected to close about 300 s after the start, give or take 10 s.
    EXPECT_NEAR(duration<double>(*started.pairingExpiresAt - system_clock::now()).count(), 300, 10);
    // A missing host ID counts as empty and fails the check for 32 characters.
    EXPECT_EQ(started.hostID.value_or("").size(), 32u);

    await(engine.start());
    // A second start while running keeps the same QR payload.
    EXPECT_EQ(engine.latestStatus().qrPayload, started.qrPayload) << "a start while running opens no window";

    await(engine.cancelPairingWindow());
    EXPECT_TRUE(engine.latestStatus().isRunning);
    EXPECT_EQ(engine.latestStatus().qrPayload, std::nullopt);
    EXPECT_EQ(engine.latestStatus().pairingExpiresAt, std::nullopt);

    await(engine.refreshPairingWindow());
    std::optional<std::string> refreshed = engine.latestStatus().qrPayload;
    ASSERT_TRUE(refreshed);
    // A refresh always opens a new pairing window with a fresh payload.
    EXPECT_NE(refreshed, started.qrPayload);

    EXPECT_NO_THROW(engine.setMdnsAdvertisingEnabled(false));
    await(engine.setMouseInputSmoothingEnabled(true));
    EXPECT_TRUE(await(engine.trustedDevices()).empty());
    // Removing an unknown device must not throw, since any exception would fail the test.
    await(engine.removeTrustedDevice("no-such-device"));

    await(engine.stopGracefully(std::chrono::seconds(1)));
    EXPECT_FALSE(engine.latestStatus().isRunning);
    EXPECT_EQ(engine.latestStatus().activeClient, std::nullopt);

    await(engine.refreshPairingWindow());
    EXPECT_TRUE(engine.latestStatus().isRunning) << "a refresh starts a stopped runtime";
    // Stopped again so the engine is idle before teardown.
    await(engine.stopGracefully(std::chrono::seconds(1)));
  }

  test::TemporaryDirectory stateDirectory;
  test::FakePlatform platform;
  test::IoThreadPool pool{1};
  CoreHostServicesFactory factory{pool.executor(),
                                  [this](bool, std::optional<std::filesystem::path>) { return platform.services(); }};
};

TEST_F(HostEngineTest, TheRealRuntimeKeepsTheContract) {
  std::shared_ptr<HostEngine> engine =
      factory.makeRuntime(configuration(), platform.services(), std::chrono::seconds(1), nullptr);
  checkContract(*engine);
}

TEST_F(HostEngineTest, TheFakeKeepsTheSameContract) {
  test::FakeHostServicesFactory fakes(pool.executor());
  std::shared_ptr<HostEngine> made = fakes.makeRuntime(configuration(), fakes.makePlatformServices(true, std::nullopt),
                                                       std::chrono::seconds(1), nullptr);
  test::FakeHostEngine& engine = *fakes.engines().at(0);
  // The fake factory records the engine it made, and it must be the very engine it returned.
  EXPECT_EQ(made.get(), &engine);
  EXPECT_EQ(fakes.calls(), (std::vector<std::string>{"makePlatformServices(dryRun=true,recordEventsPath=none)",
                                                     "makeRuntime(Engine Test,poll=1000000000,reports=no)"}));
  checkContract(engine);
  // Every contract call appears in order, including both starts, with each graceful stop logged
  // with its one second.
  EXPECT_EQ(engine.calls(),
            (std::vector<std::string>{"start()", "start()", "cancelPairingWindow()", "refreshPairingWindow()",
                                      "setMdnsAdvertisingEnabled(false)", "setMouseInputSmoothingEnabled(true)",
                                      "trustedDevices()", "removeTrustedDevice(no-such-device)", "stopGracefully(1)",
                                      "refreshPairingWindow()", "stopGracefully(1)"}));
}

TEST_F(HostEngineTest, ACallUnderWayKeepsTheRuntimeAfterTheEngineIsReleased) {
  std::shared_ptr<HostEngine> engine =
      factory.makeRuntime(configuration(), platform.services(), std::chrono::seconds(1), nullptr);
  asio::awaitable<HostRuntimeSnapshot> start = engine->start();
  // Both awaitables are created before the engine is released; they must keep the runtime alive
  // until they finish.
  asio::awaitable<void> stop = engine->stopGracefully(std::chrono::seconds(1));
  engine.reset();
  EXPECT_TRUE(await(std::move(start)).qrPayload.starts_with("vemora://pair?d="));
  await(std::move(stop));
}

TEST_F(HostEngineTest, TrustedDevicesAreReadAndRemovedWithoutARuntime) {
  // A state directory that does not exist yet lists as empty, and removing an unknown device from
  // it succeeds.
  EXPECT_TRUE(await(factory.listTrustedDevices(stateDirectory.path() / "new")).empty());
  await(factory.removeTrustedDevice(stateDirectory.path() / "new", "no-such-device"));

  // A state directory that cannot be one: the store cannot be opened.
  std::filesystem::path file = stateDirectory.path() / "a-file";
  std::ofstream(file) << "not a directory";
  EXPECT_ANY_THROW(await(factory.listTrustedDevices(file)));
  EXPECT_ANY_THROW(await(factory.removeTrustedDevice(file, "x")));
}

TEST_F(HostEngineTest, ARuntimeWhoseStoreCannotBeOpenedIsNotMade) {
  HostConfiguration broken = configuration();
  broken.stateDirectory = stateDirectory.path() / "a-file";
  std::ofstream(broken.stateDirectory) << "not a directory";
  // The failure comes from makeRuntime itself, before any start.
  EXPECT_ANY_THROW(factory.makeRuntime(broken, platform.services(), std::chrono::seconds(1), nullptr));
  // The factory's platform services come from its callback, so their input is the fake platform's.
  EXPECT_TRUE(factory.makePlatformServices(true, std::nullopt).input == platform.input);
}

}  // namespace
}  // namespace vemora
