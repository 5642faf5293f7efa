/*
 * Runs the in-process controller on the real core runtime, with only the platform services faked
 * and a small I/O pool as the core. A factory subclass records every runtime it builds and every
 * dry-run flag passed to the services callback, so tests can check what was built, when, and under
 * which name. The fixture reads settings from a temporary state directory with the dry-run-input
 * argument. Its teardown waits until no operation still holds the controller, then stops it
 * gracefully. The tests cover a debounced rename that restarts the host and a graceful stop that
 * sends a paired phone its goodbye.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "HostMenuApp/Services/CoreHostServicesFactory.hpp"
#include "HostMenuApp/Services/InProcessHostController.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"
#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/MainLoop.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"
#include "support/FakePlatform.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real runtime on free loopback ports, over fake platform services. Notes
// each runtime it makes, when, and whether its services were asked for a dry run.
class LoopbackServicesFactory : public CoreHostServicesFactory {
 public:
  // One record per runtime built: when makeRuntime finished building it, the name it was built
  // for, and the engine, so a test can still ask a replaced runtime for its status.
  struct Made {
    Clock::time_point at;
    std::string hostName;
    std::shared_ptr<HostEngine> engine;
  };

  // The callback given to the base records each dry-run flag, then returns the fake platform's
  // services, and ignores the recording path. It captures this, so platform and dryRuns must
  // outlive every call the base makes to it.
  explicit LoopbackServicesFactory(asio::any_io_executor coreExecutor)
      : CoreHostServicesFactory(std::move(coreExecutor), [this](bool dryRun, std::optional<std::filesystem::path>) {
          dryRuns.push_back(dryRun);
          return platform.services();
        }) {}

  std::shared_ptr<HostEngine> makeRuntime(HostConfiguration configuration, HostPlatformServices services,
                                          std::chrono::nanoseconds pollInterval,
                                          std::shared_ptr<HostReportObserver> reports) override {
    // Done before the base call so that the runtime is built from the changed configuration.
    test::takeFreePorts(configuration);
    // Copied first because the configuration is moved into the base call below.
    std::string hostName = configuration.hostName;
    auto engine = CoreHostServicesFactory::makeRuntime(std::move(configuration), std::move(services), pollInterval,
                                                       std::move(reports));
    // Recorded after the build, so the rename test measures the debounce up to the moment the new
    // runtime exists.
    made.push_back({Clock::now(), hostName, engine});
    return engine;
  }

  // Every runtime gets this platform's services; dryRuns gains one entry per services request and
  // made gains one per runtime, both in call order.
  test::FakePlatform platform;
  std::vector<bool> dryRuns;
  std::vector<Made> made;
};

// The host as the application runs it, in a dry run, without discovery.
class ControllerOnRealRuntimeTest : public ::testing::Test {
 protected:
  // SetUp assigns the name before the rename test connects to hostNameAssigned, so this assignment
  // schedules nothing.
  void SetUp() override {
    settings->setHostName("Studio");
    settings->setEnableMdns(false);
  }
  void TearDown() override {
    // Every operation under way has ended (each holds the controller), so no
    // runtime outlives the core it runs on.
    ASSERT_TRUE(test::processEventsUntil([&] { return controller.use_count() == 1; }));
    // Runs on the main loop and completes before the members are destroyed, so a runtime a test
    // left running is stopped while the pool still exists.
    test::finishOnMain(controller->stopGracefully(1s, settings));
  }

  // value() throws when no payload is published, so call this only once a code is shown.
  test::PairingCode shownCode() const { return test::parsePairingURL(controller->status().qrPayload.value()); }

  // Declared first, so the application is created before every other member and destroyed after
  // all of them.
  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TemporaryDirectory stateDirectory;
  // The state directory comes through the environment key the settings read, and the argument list
  // asks for dry-run input, which is why the factory records a single true.
  test::TestSettings stored{{{"WENDREL_HOST_STATE_DIR", stateDirectory.path().string()}},
                            {"vemora-host", "--dry-run-input"}};
  std::shared_ptr<SettingsStore> settings = stored.open();
  test::IoThreadPool pool{2};
  // Shared with the controller, so a test can inspect runtimes the controller has already
  // replaced.
  std::shared_ptr<LoopbackServicesFactory> factory = std::make_shared<LoopbackServicesFactory>(pool.executor());
  std::shared_ptr<InProcessHostController> controller =
      InProcessHostController::create(factory, std::make_shared<test::FakeTelemetry>());
};

TEST_F(ControllerOnRealRuntimeTest, AStartShowsAPairingCodeAndARenameRestartsTheHostAfterTheDebounce) {
  auto lifecycle = HostLifecycleModel::create(controller, settings);
  // As the root model does: every name assigned schedules a start.
  std::weak_ptr<HostLifecycleModel> weak = lifecycle;
  QObject::connect(settings.get(), &SettingsStore::hostNameAssigned, [weak](const std::string&) {
    if (auto model = weak.lock()) {
      model->scheduleConfigurationRefresh([weak] {
        if (auto started = weak.lock()) started->startHost();
      });
    }
  });

  lifecycle->startHost();
  // The payload appears only once the runtime is up, so this waits for the whole start.
  ASSERT_TRUE(test::processEventsUntil([&] { return controller->status().qrPayload.has_value(); }));
  EXPECT_TRUE(controller->status().qrPayload->starts_with("vemora://pair?d="));
  test::PairingCode first = shownCode();
  EXPECT_EQ(first.hostName, "Studio");
  EXPECT_EQ(first.hostPort, controller->status().tcpPort);
  // One services request, made as a dry run because of the fixture's argument.
  EXPECT_EQ(factory->dryRuns, std::vector{true});

  // Taken just before the assignment, so the measured gap spans the whole debounce.
  Clock::time_point renamed = Clock::now();
  settings->setHostName("Office");
  ASSERT_TRUE(
      test::processEventsUntil([&] { return controller->status().qrPayload && shownCode().hostName == "Office"; }));
  ASSERT_EQ(factory->made.size(), 2u);
  EXPECT_EQ(factory->made[1].hostName, "Office");
  // Allows 5 ms of slack: a rename at 0 ms may see the new runtime built at 495 ms or later, but
  // not earlier.
  EXPECT_GE(factory->made[1].at - renamed, 500ms - 5ms);
  EXPECT_FALSE(factory->made[0].engine->latestStatus().isRunning) << "the old runtime was stopped first";
  EXPECT_EQ(shownCode().hostID, first.hostID) << "the same identity in the same state directory";
  EXPECT_EQ(controller->lastError(), std::nullopt);
}

TEST_F(ControllerOnRealRuntimeTest, AGracefulStopSaysGoodbyeToThePairedPhoneWithinTheBound) {
  test::finishOnMain(controller->start(settings));
  // The code is captured by value before the coroutine starts, because the coroutine runs on a
  // pool thread rather than the main thread.
  auto pair = [code = shownCode()]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    auto phone = co_await test::TestPhone::paired(code);
    co_await phone->hello();
    // The host state comes once the phone is the active client.
    Vemora_V1_Envelope state = co_await phone->next();
    if (state.msg_type() != v1::MESSAGE_TYPE_HOST_STATE) throw std::runtime_error("no host state after the hello");
    co_return phone;
  };
  auto paired = asio::co_spawn(pool.executor(), pair, asio::use_future);
  // Waits while still processing main-thread events, so work the controller posts there while the
  // phone pairs is not blocked.
  std::shared_ptr<test::TestPhone> phone = test::runEventsUntil(paired);

  // Refreshed explicitly, so the published status reflects the phone that has just paired.
  test::finishOnMain(controller->refreshStatus(settings));
  ASSERT_TRUE(controller->status().activeClient);
  EXPECT_EQ(controller->status().activeClient->clientDeviceName, "Test Phone");
  ASSERT_EQ(controller->trustedDevices().size(), 1u);
  // The only trusted device is the active client, which shows that pairing stored it.
  EXPECT_EQ(controller->trustedDevices()[0].id, controller->status().activeClient->id);

  Clock::time_point began = Clock::now();
  test::finishOnMain(controller->stopGracefully(1s, settings));
  // The stop is bounded by one second; 100 ms more is allowed for the rest of the stop.
  EXPECT_LT(Clock::now() - began, 1100ms);
  EXPECT_FALSE(controller->status().isRunning);

  // Messages the phone has not yet read are skipped until the goodbye.
  auto readGoodbye = [phone]() -> asio::awaitable<Vemora_V1_Envelope> {
    for (;;) {
      Vemora_V1_Envelope envelope = co_await phone->next();
      if (envelope.msg_type() == v1::MESSAGE_TYPE_HOST_GOODBYE) co_return envelope;
    }
  };
  auto goodbye = asio::co_spawn(pool.executor(), readGoodbye, asio::use_future);
  // Read after stopGracefully has returned, so the goodbye must have been sent before the stop
  // finished.
  EXPECT_EQ(test::runEventsUntil(goodbye).host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
}

}  // namespace
}  // namespace vemora
