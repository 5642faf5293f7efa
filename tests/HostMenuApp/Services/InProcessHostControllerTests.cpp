/*
 * Tests the in-process host controller over a fake services factory whose fake runtimes record
 * each call as a string, so each test states the exact calls that a start, refresh, stop or
 * failure makes. A bench builds settings over user defaults in a temporary folder, plus an
 * environment map that the settings read their launch options from, a one-thread pool for the
 * runtimes, and the controller. Operations either run to completion on the main loop, or are
 * started while the runtime holds its calls, to test ordering between overlapping operations. The
 * tests cover when a runtime is rebuilt, how failures are shown, the store used without a runtime,
 * the order in which a refresh publishes, serialised starts, and shutdown.
 */
#include "HostMenuApp/Services/InProcessHostController.hpp"

#include <gtest/gtest.h>

#include "Base/Async/PlatformThread.hpp"
#include "Base/HostError.hpp"
#include "HostMenuApp/Services/MenuAppReportObserver.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/support/FakeHostServicesFactory.hpp"
#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/MainLoop.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// One error reused for every injected failure; its message is the text the failure tests expect
// after the localized line.
const HostError diskOnFire = HostError::operationFailed("disk on fire");

// The times are fixed, so two calls with the same id compare equal. The first three fields of time
// are one instant and the last lies 24 × 90 hours later.
HostTrustedDevice device(std::string id) {
  std::chrono::system_clock::time_point seen{std::chrono::seconds(1'700'000'000)};
  return {id, "Phone " + id, "iOS", "1.0", seen, seen, seen + std::chrono::hours(24 * 90)};
}

// A controller over fake runtimes. The launch options are read from
// `environment`, which a test may change between starts.
struct ControllerBench {
  // Runs after all members are built, so the first runtime is built with the name Studio.
  ControllerBench() { settings->setHostName("Studio"); }
  // With the runtimes on `core` instead of the bench's own pool.
  explicit ControllerBench(asio::any_io_executor core)
      : factory(std::make_shared<test::FakeHostServicesFactory>(std::move(core))) {
    settings->setHostName("Studio");
  }

  // Returns only once the operation has finished, so a test can read the published values on the
  // next line.
  void run(MainAsync<void> operation) { test::finishOnMain(std::move(operation)); }
  void start() { run(controller->start(settings)); }
  // at() throws when fewer runtimes were made, so a wrong count fails the test instead of reading
  // past the end.
  std::shared_ptr<test::FakeHostEngine> engine(std::size_t index) const { return factory->engines().at(index); }
  std::size_t runtimesMade() const { return factory->engines().size(); }

  test::TemporaryDirectory folder;
  std::filesystem::path stateDirectory = folder.path() / "state";
  // A test may add or change keys between starts; the lookup below reads the map each time it is
  // called, so later starts see the change.
  std::map<std::string, std::string> environment{{"WENDREL_HOST_STATE_DIR", stateDirectory.string()}};
  std::shared_ptr<UserDefaults> defaults = UserDefaults::open(folder.path(), std::nullopt);
  std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(
      defaults,
      AppRuntimeOptions(
          [this](const std::string& key) -> std::optional<std::string> {
            auto found = environment.find(key);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
          },
          [] { return std::vector<std::string>{"vemora-host"}; }),
      defaults);
  // One thread runs every fake runtime call, unless the constructor taking a core executor is
  // used.
  test::IoThreadPool pool{1};
  std::shared_ptr<test::FakeHostServicesFactory> factory =
      std::make_shared<test::FakeHostServicesFactory>(pool.executor());
  std::shared_ptr<test::FakeTelemetry> telemetry = std::make_shared<test::FakeTelemetry>();
  // Declared last, so it is built from the factory and telemetry above and destroyed before them.
  std::shared_ptr<InProcessHostController> controller = InProcessHostController::create(factory, telemetry);
};

class InProcessHostControllerTest : public ::testing::Test {
 protected:
  // Each test has an offscreen application, so signals and the main loop work without a display.
  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
};

TEST_F(InProcessHostControllerTest, TheFirstStartBuildsOneRuntimeAndEveryStartReappliesBothSwitches) {
  ControllerBench bench;
  EXPECT_EQ(bench.controller->status(), HostControlling::stoppedStatus());
  bench.start();

  // The first start reads the stored state, asks for platform services, then builds one runtime
  // with a poll of 1000000000 ns, one second, and a report observer.
  EXPECT_EQ(bench.factory->calls(), (Calls{"readStoredState(" + bench.stateDirectory.string() + ")",
                                           "makePlatformServices(dryRun=false,recordEventsPath=none)",
                                           "makeRuntime(Studio,poll=1000000000,reports=yes)"}));
  // The observer handed to the runtime is the menu app's report observer.
  EXPECT_NE(dynamic_cast<MenuAppReportObserver*>(bench.factory->reports().get()), nullptr);
  // The runtime's state directory is the one named by the environment key.
  EXPECT_EQ(bench.factory->configurations().at(0).stateDirectory, bench.stateDirectory);
  // Discovery on, and smoothing off because faster response is on by default.
  EXPECT_EQ(bench.engine(0)->calls(), (Calls{"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(false)",
                                             "start()", "trustedDevices()"}));
  EXPECT_TRUE(bench.controller->status().isRunning);
  EXPECT_TRUE(bench.controller->status().qrPayload);
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);

  // Unchanged settings: the same runtime, switched and started again, nothing stopped.
  bench.controller->reportError("Shown until the next success");
  bench.start();
  EXPECT_EQ(bench.runtimesMade(), 1u);
  // The second start applies both switches again, although neither changed.
  EXPECT_EQ(bench.engine(0)->calls(), (Calls{"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(false)",
                                             "start()", "trustedDevices()", "setMdnsAdvertisingEnabled(true)",
                                             "setMouseInputSmoothingEnabled(false)", "start()", "trustedDevices()"}));
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);

  // Faster response switched off while running: smoothing on, no status refresh.
  bench.controller->reportError("Shown until the next success");
  bench.run(bench.controller->setLowLatencyMouseEnabled(false, bench.settings));
  // Only the smoothing call is added: no start and no trustedDevices, which would be the status
  // refresh.
  EXPECT_EQ(bench.engine(0)->calls().back(), "setMouseInputSmoothingEnabled(true)");
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);
}

TEST_F(InProcessHostControllerTest, OnlyAChangeOfWhatTheRuntimeIsBuiltFromRebuildsIt) {
  // Each case changes one input between two starts. Name, state directory, recording path and dry
  // run, whether set by option or by default, are what the runtime is built from and must rebuild
  // it. Blanks around the same name, discovery and faster response must not.
  const struct {
    const char* name;
    std::function<void(ControllerBench&)> change;
    bool rebuilds;
    // The last calls the runtime in use at the end has seen.
    Calls lastCalls;
  } cases[] = {
      {"computer name", [](ControllerBench& b) { b.settings->setHostName("Office"); }, true, {}},
      {"state directory", [](ControllerBench& b) { b.environment["WENDREL_HOST_STATE_DIR"] = "/tmp/other"; }, true, {}},
      {"recording path",
       [](ControllerBench& b) { b.environment["WENDREL_HOST_RECORD_EVENTS"] = "/tmp/events"; },
       true,
       {}},
      {"dry-run option", [](ControllerBench& b) { b.environment["WENDREL_HOST_DRY_RUN"] = "1"; }, true, {}},
      {"dry-run default", [](ControllerBench& b) { b.defaults->set(SettingsStore::dryRunInputKey, true); }, true, {}},
      {"blanks around the name", [](ControllerBench& b) { b.settings->setHostName(" Studio\n"); }, false, {}},
      {"discovery",
       [](ControllerBench& b) { b.settings->setEnableMdns(false); },
       false,
       {"setMdnsAdvertisingEnabled(false)", "setMouseInputSmoothingEnabled(false)", "start()", "trustedDevices()"}},
      {"faster response",
       [](ControllerBench& b) { b.settings->setLowLatencyMouseEnabled(false); },
       false,
       {"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(true)", "start()", "trustedDevices()"}},
  };
  for (const auto& changeCase : cases) {
    SCOPED_TRACE(changeCase.name);
    // A fresh bench for each case, so each case begins with one runtime named Studio.
    ControllerBench bench;
    bench.start();
    changeCase.change(bench);
    bench.start();

    // An ASSERT, so engine(1) is never read when no second runtime exists.
    ASSERT_EQ(bench.runtimesMade(), changeCase.rebuilds ? 2u : 1u);
    Calls first = bench.engine(0)->calls();
    if (changeCase.rebuilds) {
      // The old runtime says goodbye for at most a second before the new one is made.
      EXPECT_EQ(first.back(), "stopGracefully(1)");
      // The new runtime gets the switches from unchanged settings: discovery on and smoothing off.
      EXPECT_EQ(bench.engine(1)->calls(),
                (Calls{"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(false)", "start()",
                       "trustedDevices()"}));
    } else {
      // No graceful stop at all, not merely none as the last call.
      EXPECT_EQ(std::count(first.begin(), first.end(), "stopGracefully(1)"), 0);
      if (!changeCase.lastCalls.empty()) {
        // The last four calls are those of the second start: both switches with their values after
        // the change, the start, and the device listing.
        EXPECT_EQ(Calls(first.end() - 4, first.end()), changeCase.lastCalls);
      }
    }
    EXPECT_TRUE(bench.controller->status().isRunning);

    // Recorded: a third start with the same settings builds nothing.
    bench.start();
    // The settings seen at the second start are the new baseline, so a third identical start
    // rebuilds nothing.
    EXPECT_EQ(bench.runtimesMade(), changeCase.rebuilds ? 2u : 1u);
  }
}

// A start, or the pairing code that needs the host up, adds why it failed in
// the core's words: that names what is in the way. The others show their own
// text alone.
TEST_F(InProcessHostControllerTest, EachFailureShowsItsOwnTextAndOnlyAStartOrAPairingCodeAddsTheErrors) {
  const struct {
    const char* name;
    bool startFirst;
    std::function<void(ControllerBench&)> script;
    std::function<MainAsync<void>(ControllerBench&)> operation;
    // The localized text that lastError must begin with.
    std::string_view key;
    // Whether the error's own message follows that text on a new line.
    bool showsError;
    // A failed start shows the stopped status and is the host's start failure;
    // every other failure leaves the status.
    bool failsStart;
  } cases[] = {
      {"reading the key or the trusted phones", false,
       [](ControllerBench& b) { b.factory->failNext("readStoredState", diskOnFire); },
       [](ControllerBench& b) { return b.controller->start(b.settings); }, InProcessHostController::hostStartFailedKey,
       true, true},
      {"creating the runtime", false, [](ControllerBench& b) { b.factory->failNext("makeRuntime", diskOnFire); },
       [](ControllerBench& b) { return b.controller->start(b.settings); }, InProcessHostController::hostStartFailedKey,
       true, true},
      {"switching discovery at the start", true,
       [](ControllerBench& b) { b.engine(0)->failNext("setMdnsAdvertisingEnabled", diskOnFire); },
       [](ControllerBench& b) { return b.controller->start(b.settings); }, InProcessHostController::hostStartFailedKey,
       true, true},
      {"the runtime's start", true, [](ControllerBench& b) { b.engine(0)->failNext("start", diskOnFire); },
       [](ControllerBench& b) { return b.controller->start(b.settings); }, InProcessHostController::hostStartFailedKey,
       true, true},
      {"a new pairing code", true,
       [](ControllerBench& b) { b.engine(0)->failNext("refreshPairingWindow", diskOnFire); },
       [](ControllerBench& b) { return b.controller->refreshPairingCode(b.settings); },
       InProcessHostController::pairingCodeCreateFailedKey, true, false},
      {"cancelling the code", true,
       [](ControllerBench& b) { b.engine(0)->failNext("cancelPairingWindow", diskOnFire); },
       [](ControllerBench& b) { return b.controller->cancelPairingCode(b.settings); },
       InProcessHostController::pairingCodeCancelFailedKey, false, false},
      {"switching discovery", true,
       [](ControllerBench& b) { b.engine(0)->failNext("setMdnsAdvertisingEnabled", diskOnFire); },
       [](ControllerBench& b) { return b.controller->setMdnsAdvertisingEnabled(false, b.settings); },
       InProcessHostController::automaticDiscoveryChangeFailedKey, false, false},
      {"removing a device", true, [](ControllerBench& b) { b.engine(0)->failNext("removeTrustedDevice", diskOnFire); },
       [](ControllerBench& b) { return b.controller->removeTrustedDevice("phone-1", b.settings); },
       InProcessHostController::removeDeviceFailedKey, false, false},
      {"removing a device without a runtime", false,
       [](ControllerBench& b) { b.factory->failNext("removeTrustedDevice", diskOnFire); },
       [](ControllerBench& b) { return b.controller->removeTrustedDevice("phone-1", b.settings); },
       InProcessHostController::removeDeviceFailedKey, false, false},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    ControllerBench bench;
    // Cases that fail against a runtime start first, so that engine(0) exists for their script.
    if (failure.startFirst) bench.start();
    // Taken after the start and before the failure is armed: the status every failure other than a
    // start must leave.
    HostRuntimeStatus before = bench.controller->status();
    failure.script(bench);

    bench.run(failure.operation(bench));

    // For example, a failed start shows the start-failure text, a newline and "disk on fire"; a
    // failed cancel shows its text alone.
    EXPECT_EQ(bench.controller->lastError(),
              failure.showsError ? L10n::string(failure.key) + "\ndisk on fire" : L10n::string(failure.key));
    // Only start failures record the message as startFailure; a failed pairing code adds the
    // message to the error without setting it.
    EXPECT_EQ(bench.controller->startFailure(), failure.failsStart ? std::optional("disk on fire") : std::nullopt);
    EXPECT_EQ(bench.controller->status(), failure.failsStart ? HostControlling::stoppedStatus() : before);
    if (failure.startFirst) {
      // The failed call is the last: no status refresh follows a failure.
      EXPECT_NE(bench.engine(0)->calls().back(), "trustedDevices()");
    }
  }
}

// A start refused for the key or the trusted phones has made no services: an
// earlier run's event recording is as it was.
TEST_F(InProcessHostControllerTest, AStartRefusedForWhatTheStateFolderHoldsMakesNothing) {
  ControllerBench bench;
  bench.factory->failNext("readStoredState", diskOnFire);
  bench.run(bench.controller->start(bench.settings));
  // Only the first factory call was made: no services and no runtime.
  EXPECT_EQ(bench.factory->calls(), (Calls{"readStoredState(" + bench.stateDirectory.string() + ")"}));
  EXPECT_EQ(bench.controller->startFailure(), "disk on fire");
}

// The start is tried again whenever a window is shown or the application becomes
// active; standard error hears of each reason once.
TEST_F(InProcessHostControllerTest, AFailedStartSaysWhyOnceOnStandardErrorAndIsTheHostsUntilAStartSucceeds) {
  const HostError portTaken =
      HostError::transportUnavailable("Could not listen on TCP port 54321: Address already in use.");
  // The one line expected on standard error for a reason: tray category, error severity, the error
  // stream, and the reason after a fixed prefix.
  const LogLine said{LogCategory::tray, LogSeverity::error, ConsoleStream::error,
                     "The host could not start: Could not listen on TCP port 54321: Address already in use."};
  test::RecordedLogLines logged;
  ControllerBench bench;
  bench.start();
  // Stopped first, so each following start reuses the same runtime and fails at its start call.
  bench.run(bench.controller->stopGracefully(1s, bench.settings));
  // Two failures with the same reason, to show that the second adds no log line.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bench.engine(0)->failNext("start", portTaken);
    bench.start();
  }
  EXPECT_EQ(bench.controller->startFailure(), portTaken.message());
  EXPECT_EQ(logged.lines(), std::vector<LogLine>{said});

  // A pairing code needs the host up: the sheet says why there is none.
  bench.engine(0)->failNext("refreshPairingWindow", portTaken);
  bench.run(bench.controller->refreshPairingCode(bench.settings));
  EXPECT_EQ(bench.controller->lastError(),
            L10n::string(InProcessHostController::pairingCodeCreateFailedKey) + "\n" + portTaken.message());
  // The pairing failure leaves the start failure in place.
  EXPECT_EQ(bench.controller->startFailure(), portTaken.message());

  // No failure is armed, so this refresh starts the host, and that success clears both the start
  // failure and the error.
  bench.run(bench.controller->refreshPairingCode(bench.settings));
  EXPECT_EQ(bench.controller->startFailure(), std::nullopt);
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);

  // Failing again after a start that succeeded is news again.
  bench.run(bench.controller->stopGracefully(1s, bench.settings));
  bench.engine(0)->failNext("start", portTaken);
  bench.start();
  // After the success, the same reason is logged a second time.
  EXPECT_EQ(logged.lines(), (std::vector<LogLine>{said, said}));
}

TEST_F(InProcessHostControllerTest, ARuntimeThatCouldNotBeReplacedStaysAndIsStoppedAgainAtTheNextStart) {
  ControllerBench bench;
  bench.start();
  bench.settings->setHostName("Office");
  bench.factory->failNext("makeRuntime", diskOnFire);
  // The rename calls for a rebuild: the old runtime is stopped, then makeRuntime fails.
  bench.start();
  EXPECT_EQ(bench.controller->lastError(),
            L10n::string(InProcessHostController::hostStartFailedKey) + "\n" + diskOnFire.message());
  // The stopped status is published, although the old runtime is still held.
  EXPECT_EQ(bench.controller->status(), HostControlling::stoppedStatus());

  // The stopped old runtime is still the controller's: the next refresh shows its status.
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_FALSE(bench.controller->status().isRunning);
  // hostID comes from the old runtime's status.
  EXPECT_TRUE(bench.controller->status().hostID);

  // The settings still differ from those the old runtime was built from, so this start stops it
  // again and builds the Office runtime.
  bench.start();
  ASSERT_EQ(bench.runtimesMade(), 2u);
  Calls old = bench.engine(0)->calls();
  // One stop before the failed build and one at this start.
  EXPECT_EQ(std::count(old.begin(), old.end(), "stopGracefully(1)"), 2);
  EXPECT_EQ(bench.factory->configurations().at(1).hostName, "Office");
  EXPECT_TRUE(bench.controller->status().isRunning);
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);
}

TEST_F(InProcessHostControllerTest, WithoutARuntimeDevicesAreListedAndRemovedInTheStateDirectorysStore) {
  ControllerBench bench;
  // Devices stored for the state directory while no runtime exists; the controller reaches them
  // through the factory.
  bench.factory->setOfflineDevices(bench.stateDirectory, {device("phone-1"), device("phone-2")});
  bench.controller->reportError("Accessibility is off");

  // Without a runtime, a refresh lists the store's devices and publishes the stopped status.
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_EQ(bench.controller->trustedDevices(), (std::vector{device("phone-1"), device("phone-2")}));
  EXPECT_EQ(bench.controller->status(), HostControlling::stoppedStatus());
  EXPECT_EQ(bench.controller->lastError(), "Accessibility is off") << "a refresh leaves the error";

  // A successful removal clears the error, unlike the refresh.
  bench.run(bench.controller->removeTrustedDevice("phone-1", bench.settings));
  EXPECT_EQ(bench.controller->trustedDevices(), std::vector{device("phone-2")});
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);

  // A store that cannot be opened lists nothing and is no error.
  bench.controller->reportError("Accessibility is off");
  // The listing fails once: the list is published empty and the error shown before is kept.
  bench.factory->failNext("listTrustedDevices", diskOnFire);
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_TRUE(bench.controller->trustedDevices().empty());
  EXPECT_EQ(bench.controller->lastError(), "Accessibility is off");

  // The rest touch nothing but the published values.
  const std::function<MainAsync<void>()> rest[] = {
      [&] { return bench.controller->stopGracefully(1s, bench.settings); },
      [&] { return bench.controller->setLowLatencyMouseEnabled(true, bench.settings); },
      [&] { return bench.controller->cancelPairingCode(bench.settings); },
  };
  for (const auto& operation : rest) {
    bench.controller->reportError("Accessibility is off");
    bench.run(operation());
    EXPECT_EQ(bench.controller->status(), HostControlling::stoppedStatus());
    EXPECT_EQ(bench.controller->lastError(), std::nullopt);
  }
  std::string directory = bench.stateDirectory.string();
  // The factory saw only listings and the one removal, so none of these operations asked for
  // services or a runtime.
  EXPECT_EQ(bench.factory->calls(),
            (Calls{"listTrustedDevices(" + directory + ")", "removeTrustedDevice(" + directory + ",phone-1)",
                   "listTrustedDevices(" + directory + ")", "listTrustedDevices(" + directory + ")",
                   "listTrustedDevices(" + directory + ")"}));

  // A pairing code without a runtime starts the host.
  bench.run(bench.controller->refreshPairingCode(bench.settings));
  // The first runtime of this test is made here.
  EXPECT_EQ(bench.runtimesMade(), 1u);
  EXPECT_TRUE(bench.controller->status().qrPayload);
}

TEST_F(InProcessHostControllerTest, ARefreshPublishesTheStatusBeforeWaitingForTheDevices) {
  ControllerBench bench;
  bench.start();
  auto engine = bench.engine(0);
  HostActiveClient phone{"phone-1", "Phone phone-1", "iOS", "1.0"};
  // The phone is paired and the device stored before the refresh, so both the status and the
  // device list change.
  engine->pairPhone(phone);
  engine->setTrustedDevices({device("phone-1")});

  // Each assignment is announced before it takes effect, also when nothing changed.
  std::vector<std::string> seen;
  auto describe = [&] {
    return std::string(bench.controller->status().activeClient ? "phone" : "none") + "/" +
           std::to_string(bench.controller->trustedDevices().size());
  };
  QObject::connect(bench.controller.get(), &HostControlling::objectWillChange,
                   [&] { seen.push_back("will " + describe()); });
  QObject::connect(bench.controller.get(), &HostControlling::objectDidChange,
                   [&] { seen.push_back("did " + describe()); });

  // From here the runtime records each call but does not answer until releaseCalls, so the refresh
  // halts at its device listing.
  engine->holdCalls();
  std::future<void> refresh = test::startOnMain(bench.controller->refreshStatus(bench.settings));
  ASSERT_TRUE(test::processEventsUntil([&] { return engine->calls().back() == "trustedDevices()"; }));
  // A short wait, to show that nothing more is published while the listing is held.
  test::processEventsFor(20ms);
  // The status with the phone is already published while the device list is still empty.
  EXPECT_EQ(seen, (Calls{"will none/0", "did phone/0"}));
  engine->releaseCalls();
  test::runEventsUntil(refresh);
  // Each refresh emits two pairs: one for the status, then one for the devices.
  EXPECT_EQ(seen, (Calls{"will none/0", "did phone/0", "will phone/0", "did phone/1"}));

  seen.clear();
  bench.run(bench.controller->refreshStatus(bench.settings));
  // With both values unchanged, each pair still shows one device before and after.
  EXPECT_EQ(seen, (Calls{"will phone/1", "did phone/1", "will phone/1", "did phone/1"}));
}

TEST_F(InProcessHostControllerTest, StartsRunOneAfterAnotherSoNoTwoRuntimesRunAtOnce) {
  ControllerBench bench;
  bench.start();
  auto first = bench.engine(0);
  first->holdCalls();

  // Two quick renames: the first start waits for the old runtime's goodbye.
  bench.settings->setHostName("Office");
  std::future<void> firstRename = test::startOnMain(bench.controller->start(bench.settings));
  // The first rename is now held inside the old runtime's graceful stop.
  ASSERT_TRUE(test::processEventsUntil([&] { return first->calls().back() == "stopGracefully(1)"; }));
  bench.settings->setHostName("Kitchen");
  std::future<void> secondRename = test::startOnMain(bench.controller->start(bench.settings));
  // The second start waits its turn instead of stopping the same runtime again.
  test::processEventsFor(100ms);
  first->releaseCalls();
  test::runEventsUntil(firstRename);
  test::runEventsUntil(secondRename);

  // Three runtimes: Studio, Office built by the first rename, and Kitchen built by the second.
  ASSERT_EQ(bench.runtimesMade(), 3u);
  Calls firstCalls = first->calls();
  EXPECT_EQ(std::count(firstCalls.begin(), firstCalls.end(), "stopGracefully(1)"), 1);
  EXPECT_EQ(bench.engine(1)->calls(), (Calls{"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(false)",
                                             "start()", "trustedDevices()", "stopGracefully(1)"}));
  EXPECT_FALSE(bench.engine(0)->latestStatus().isRunning);
  EXPECT_FALSE(bench.engine(1)->latestStatus().isRunning);
  EXPECT_TRUE(bench.engine(2)->latestStatus().isRunning);
  EXPECT_EQ(bench.factory->configurations().at(2).hostName, "Kitchen");
  EXPECT_TRUE(bench.controller->status().isRunning);
}

// A pairing code asked for while a start rebuilds the runtime waits for that
// start: a refresh starts a stopped runtime, and restarting the one being
// replaced would hold the ports the new one is about to bind.
TEST_F(InProcessHostControllerTest, APairingCodeAskedForDuringARebuildComesFromTheNewRuntime) {
  ControllerBench bench;
  bench.start();
  auto first = bench.engine(0);
  first->holdCalls();
  bench.settings->setHostName("Office");
  std::future<void> rename = test::startOnMain(bench.controller->start(bench.settings));
  ASSERT_TRUE(test::processEventsUntil([&] { return first->calls().back() == "stopGracefully(1)"; }));
  // Asked for while the rename is held in the old runtime's stop.
  std::future<void> pairing = test::startOnMain(bench.controller->refreshPairingCode(bench.settings));
  test::processEventsFor(100ms);
  first->releaseCalls();
  test::runEventsUntil(rename);
  test::runEventsUntil(pairing);

  ASSERT_EQ(bench.runtimesMade(), 2u);
  EXPECT_EQ(first->calls().back(), "stopGracefully(1)");
  EXPECT_FALSE(first->latestStatus().isRunning);
  auto second = bench.engine(1);
  // The code is refreshed on the new runtime after its start; the old runtime gets no further
  // start.
  EXPECT_EQ(second->calls(), (Calls{"setMdnsAdvertisingEnabled(true)", "setMouseInputSmoothingEnabled(false)",
                                    "start()", "trustedDevices()", "refreshPairingWindow()", "trustedDevices()"}));
  EXPECT_TRUE(bench.controller->status().isRunning);
  // The published code is the new runtime's.
  EXPECT_EQ(bench.controller->status().qrPayload, second->latestStatus().qrPayload);
  EXPECT_EQ(bench.controller->lastError(), std::nullopt);
}

// The status is refreshed every second; the devices are listed again only when
// the runtime says they changed, so an idle refresh wakes no thread of the core.
TEST_F(InProcessHostControllerTest, ARefreshListsTheDevicesOnlyWhenTheRuntimesVersionOfThemChanged) {
  ControllerBench bench;
  bench.start();
  auto engine = bench.engine(0);
  auto listings = [&] {
    auto calls = engine->calls();
    return std::count(calls.begin(), calls.end(), "trustedDevices()");
  };
  // The version is pinned, so the device and phone added below change nothing the controller
  // compares.
  engine->fixTrustedDevicesVersion(7);
  bench.run(bench.controller->refreshStatus(bench.settings));
  // Counted after a refresh at version 7, so later refreshes are compared against that version.
  auto listed = listings();
  engine->setTrustedDevices({device("a")});
  engine->pairPhone({"a", "Phone a", "iOS", "1.0"});
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_EQ(listings(), listed) << "an unchanged version lists nothing";
  EXPECT_TRUE(bench.controller->trustedDevices().empty());
  EXPECT_TRUE(bench.controller->status().activeClient) << "the status is refreshed all the same";

  // The change from 7 to 8 alone leads to one more listing.
  engine->fixTrustedDevicesVersion(8);
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_EQ(listings(), listed + 1);
  EXPECT_EQ(bench.controller->trustedDevices(), std::vector{device("a")});
}

// At the application's end the controller ends its own work: the runtime still
// running is stopped, and let go of.
TEST_F(InProcessHostControllerTest, AShutDownStopsTheRuntimeStillRunningAndLetsGoOfIt) {
  ControllerBench bench;
  bench.start();
  // Held weakly, so the test does not itself keep the runtime alive.
  std::weak_ptr<test::FakeHostEngine> engine = bench.engine(0);
  bench.run(bench.controller->shutDown());
  EXPECT_EQ(engine.lock()->calls().back(), "stopGracefully(1)");
  EXPECT_FALSE(engine.lock()->latestStatus().isRunning);
  // A count of 1 means only the factory holds it: the controller has let it go.
  EXPECT_EQ(engine.use_count(), 1) << "held by the factory alone";
}

// The quit's graceful stop may outlast the quit's bound: the shutdown waits for
// it, and the core's thread, which goes last, is left no work of the
// controller's, so it ends once the stop's own work has run out, with nothing cut
// short. Nothing asked of the controller afterwards reaches the core.
TEST_F(InProcessHostControllerTest, AShutDownWaitsForTheStopUnderWayAndLeavesTheCoreNothing) {
  // A core thread of the test's own, so it can be destroyed last, after the controller.
  auto core = std::make_unique<PlatformThread>(ThreadName("vemora-core"));
  ControllerBench bench(core->executor());
  bench.start();
  auto engine = bench.engine(0);
  engine->holdCalls();
  // The quit's stop is started and held inside the runtime's graceful stop.
  std::future<void> quitStop = test::startOnMain(bench.controller->stopGracefully(1s, bench.settings));
  ASSERT_TRUE(test::processEventsUntil([&] { return engine->calls().back() == "stopGracefully(1)"; }));

  // The shutdown begins while that stop is still under way.
  std::future<void> shutDown = test::startOnMain(bench.controller->shutDown());
  test::processEventsFor(100ms);
  EXPECT_EQ(shutDown.wait_for(0s), std::future_status::timeout) << "it did not wait for the stop under way";
  engine->releaseCalls();
  test::runEventsUntil(shutDown);
  // The quit's stop has finished by the time the shutdown has.
  EXPECT_EQ(quitStop.wait_for(0s), std::future_status::ready);
  const Calls stopped = engine->calls();
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "stopGracefully(1)"), 1)
      << "a stopped runtime is not stopped again";
  EXPECT_FALSE(engine->latestStatus().isRunning);

  // After the shutdown, neither a start nor a refresh reaches the factory or the runtime.
  bench.run(bench.controller->start(bench.settings));
  bench.run(bench.controller->refreshStatus(bench.settings));
  EXPECT_EQ(bench.runtimesMade(), 1u);
  EXPECT_EQ(engine->calls(), stopped);
  EXPECT_EQ(bench.factory->calls(), (Calls{"readStoredState(" + bench.stateDirectory.string() + ")",
                                           "makePlatformServices(dryRun=false,recordEventsPath=none)",
                                           "makeRuntime(Studio,poll=1000000000,reports=yes)"}));

  // The controller goes first; the core thread is destroyed last, with no work of the controller's
  // left on it.
  bench.controller.reset();
  core.reset();
}

}  // namespace
}  // namespace vemora
