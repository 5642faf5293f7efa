/*
 * Runs the host engine inside the application's process. Each public operation is wrapped by
 * holding, which keeps the controller alive, refuses work after shutDown and counts the operation,
 * so that shutDown can wait for all of them before it stops the runtime. The bodies do their
 * engine work on the core executor through onCore, catch every failure, and end in conclude or
 * concludeWithReason. Starts and pairing refreshes take the starts_ mutex, so a rebuild of the
 * runtime never overlaps another start or refresh.
 */
#include "HostMenuApp/Services/InProcessHostController.hpp"

#include <utility>

#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "HostMenuApp/Services/MenuAppReportObserver.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "MainActor/MainTask.hpp"
#include "MainActor/OnCore.hpp"

namespace vemora {

// Counts one running operation for as long as it lives; holding puts one in each operation's
// frame.
class InProcessHostController::OperationUnderWay {
 public:
  explicit OperationUnderWay(InProcessHostController& controller) : controller_(controller) {
    ++controller_.operationsUnderWay_;
  }
  // The last one to end hands the GUI thread back to a waiting shutDown(),
  // through the event loop rather than in the middle of this operation's end.
  ~OperationUnderWay() {
    // std::exchange clears the stored waiter before resuming it, so a later return to zero cannot
    // resume the same coroutine again.
    if (--controller_.operationsUnderWay_ == 0 && controller_.waitingForOperations_) {
      detail::resumeOnMain(std::exchange(controller_.waitingForOperations_, nullptr));
    }
  }
  OperationUnderWay(const OperationUnderWay&) = delete;
  OperationUnderWay& operator=(const OperationUnderWay&) = delete;

 private:
  InProcessHostController& controller_;
};

// The awaiter shutDownBody uses to wait for the count of running operations to reach zero: it is
// ready at once when nothing runs, and otherwise it parks the coroutine for the last
// OperationUnderWay to resume.
class InProcessHostController::OperationsEnded {
 public:
  explicit OperationsEnded(InProcessHostController& controller) : controller_(controller) {}
  bool await_ready() const noexcept { return controller_.operationsUnderWay_ == 0; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { controller_.waitingForOperations_ = waiter; }
  void await_resume() const noexcept {}

 private:
  InProcessHostController& controller_;
};

// The controller is made inside a shared_ptr, which the shared_from_this calls in every public
// operation need.
std::shared_ptr<InProcessHostController> InProcessHostController::create(
    std::shared_ptr<HostServicesFactory> factory, std::shared_ptr<TelemetryReporting> telemetry) {
  return std::make_shared<InProcessHostController>(Passkey{}, std::move(factory), std::move(telemetry));
}

InProcessHostController::InProcessHostController(Passkey, std::shared_ptr<HostServicesFactory> factory,
                                                 std::shared_ptr<TelemetryReporting> telemetry)
    : factory_(std::move(factory)), telemetry_(std::move(telemetry)) {}

// Collects the configuration fields whose change requires a new runtime, with paths turned into
// strings so that signatures compare by text; other settings such as discovery are applied to the
// runtime that already exists.
InProcessHostController::RuntimeSignature InProcessHostController::RuntimeSignature::of(
    const HostConfiguration& configuration) {
  return {configuration.stateDirectory.string(),
          configuration.tcpPort,
          configuration.udpPort,
          configuration.hostName,
          configuration.advertiseAddress,
          configuration.dryRunInput,
          configuration.recordEventsPath ? std::optional(configuration.recordEventsPath->string()) : std::nullopt};
}

// Awaits the work on the core executor and hands back its exception instead of rethrowing it; a
// null result means success.
template <class T>
MainAsync<std::exception_ptr> InProcessHostController::failureOf(asio::awaitable<T> work) {
  std::exception_ptr failure;
  try {
    co_await onCore(factory_->coreExecutor(), std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

template <class T>
MainAsync<bool> InProcessHostController::succeeds(asio::awaitable<T> work) {
  std::exception_ptr failure = co_await failureOf(std::move(work));
  co_return !failure;
}

MainAsync<void> InProcessHostController::start(std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), startBody(std::move(settings)));
}

MainAsync<void> InProcessHostController::refreshPairingCode(std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), refreshPairingCodeBody(std::move(settings)));
}

MainAsync<void> InProcessHostController::cancelPairingCode(std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), cancelPairingCodeBody(std::move(settings)));
}

MainAsync<void> InProcessHostController::setMdnsAdvertisingEnabled(bool enabled,
                                                                   std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), setMdnsAdvertisingEnabledBody(enabled, std::move(settings)));
}

MainAsync<void> InProcessHostController::setLowLatencyMouseEnabled(bool enabled, std::shared_ptr<SettingsStore>) {
  return holding(shared_from_this(), setLowLatencyMouseEnabledBody(enabled));
}

MainAsync<void> InProcessHostController::removeTrustedDevice(std::string id, std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), removeTrustedDeviceBody(std::move(id), std::move(settings)));
}

MainAsync<void> InProcessHostController::refreshStatus(std::shared_ptr<SettingsStore> settings) {
  return holding(shared_from_this(), refreshStatusBody(std::move(settings)));
}

MainAsync<void> InProcessHostController::stopGracefully(std::chrono::duration<double> timeout,
                                                        std::shared_ptr<SettingsStore>) {
  return holding(shared_from_this(), stopGracefullyBody(timeout));
}

void InProcessHostController::reportError(std::string text) { setLastError(std::move(text)); }

MainAsync<void> InProcessHostController::shutDown() { return shutDownBody(shared_from_this()); }

// After shutDown the body is never awaited, so none of its work runs; otherwise the guard counts
// the operation until the body ends, and self keeps the controller alive across the awaits.
MainAsync<void> InProcessHostController::holding(std::shared_ptr<InProcessHostController> self, MainAsync<void> body) {
  if (self->shutDown_) co_return;
  OperationUnderWay underWay(*self);
  co_await std::move(body);
}

MainAsync<void> InProcessHostController::shutDownBody(std::shared_ptr<InProcessHostController> self) {
  // Set first, so that operations called from now on return at once instead of prolonging the
  // wait.
  self->shutDown_ = true;
  co_await self->operationsEnded();
  std::shared_ptr<HostEngine> runtime = std::exchange(self->runtime_, nullptr);
  self->runtimeSignature_.reset();
  // Only a running runtime is stopped, and a failure of that stop is dropped.
  if (runtime && runtime->latestStatus().isRunning) {
    co_await self->succeeds(runtime->stopGracefully(lastRuntimeStopTimeout));
  }
}

InProcessHostController::OperationsEnded InProcessHostController::operationsEnded() { return OperationsEnded(*this); }

MainAsync<void> InProcessHostController::startBody(std::shared_ptr<SettingsStore> settings) {
  // Starts run one at a time; the guard releases the mutex when this body ends.
  MainMutex::Guard turn = co_await starts_.lock();
  co_await startTaken(std::move(settings));
}

// The caller must hold starts_. The runtime is rebuilt when there is none or its signature
// differs, and then discovery and pointer smoothing are applied from the settings and the runtime
// is started. Example: a new TCP port in the settings stops the old runtime with
// replacedRuntimeStopTimeout and then builds a new one.
MainAsync<void> InProcessHostController::startTaken(std::shared_ptr<SettingsStore> settings) {
  HostConfiguration configuration = settings->makeHostConfiguration();
  RuntimeSignature signature = RuntimeSignature::of(configuration);
  asio::any_io_executor core = factory_->coreExecutor();
  std::exception_ptr failure;
  try {
    // The old runtime is stopped before it is replaced, through a local copy that keeps it alive
    // across the await.
    if (runtime_ && runtimeSignature_ != signature) {
      std::shared_ptr<HostEngine> replaced = runtime_;
      co_await onCore(core, replaced->stopGracefully(replacedRuntimeStopTimeout));
    }
    // A creation that fails leaves the old runtime and its signature in place, so
    // the next start stops it again and retries.
    if (!runtime_ || runtimeSignature_ != signature) {
      // The stored state is read before the platform services are made, so a refusal here leaves
      // the earlier run's services and recording as they were.
      factory_->readStoredState(configuration.stateDirectory);
      HostPlatformServices services =
          factory_->makePlatformServices(configuration.dryRunInput, configuration.recordEventsPath);
      runtime_ =
          factory_->makeRuntime(configuration, std::move(services), appCatalogSubscriptionPollIntervalNanoseconds,
                                std::make_shared<MenuAppReportObserver>(telemetry_));
      runtimeSignature_ = signature;
    }
    // Applied on every start, whether or not the runtime was rebuilt; a throw here skips the
    // remaining steps and counts as a start failure.
    if (runtime_) runtime_->setMdnsAdvertisingEnabled(configuration.enableMdns);
    if (std::shared_ptr<HostEngine> runtime = runtime_) {
      co_await onCore(core, runtime->setMouseInputSmoothingEnabled(!settings->lowLatencyMouseEnabled()));
    }
    if (std::shared_ptr<HostEngine> runtime = runtime_) co_await onCore(core, runtime->start());
  } catch (...) {
    failure = std::current_exception();
  }
  // On failure the views see a stopped host; startFailure holds the engine's own text, and
  // concludeWithReason puts it after the localized start failure in lastError.
  if (failure) {
    setStatus(stoppedStatus());
    setStartFailure(errorDescription(failure));
  }
  co_await concludeWithReason(failure, hostStartFailedKey, std::move(settings));
}

MainAsync<void> InProcessHostController::refreshPairingCodeBody(std::shared_ptr<SettingsStore> settings) {
  // A refresh starts a stopped runtime; in the middle of a rebuild that would be
  // the old one, holding the ports the new one is about to bind.
  MainMutex::Guard turn = co_await starts_.lock();
  // The copy is taken under the lock, so the engine checked after the refresh is the one that was
  // asked.
  std::shared_ptr<HostEngine> runtime = runtime_;
  if (!runtime) {
    // Without a runtime the refresh becomes a full start; this body already holds the lock, so it
    // calls startTaken rather than start.
    co_await startTaken(settings);
    co_return;
  }
  std::exception_ptr failure = co_await failureOf(runtime->refreshPairingWindow());
  // A stopped runtime is started for the code: its failure is then the host's.
  if (failure && !runtime->latestStatus().isRunning) setStartFailure(errorDescription(failure));
  co_await concludeWithReason(failure, pairingCodeCreateFailedKey, std::move(settings));
}

MainAsync<void> InProcessHostController::cancelPairingCodeBody(std::shared_ptr<SettingsStore> settings) {
  // Without a runtime there is no pairing window to close, so the cancel counts as done and only
  // the status is refreshed.
  bool cancelled = true;
  if (std::shared_ptr<HostEngine> runtime = runtime_) cancelled = co_await succeeds(runtime->cancelPairingWindow());
  co_await conclude(cancelled, pairingCodeCancelFailedKey, settings);
}

MainAsync<void> InProcessHostController::setMdnsAdvertisingEnabledBody(bool enabled,
                                                                       std::shared_ptr<SettingsStore> settings) {
  // Without a runtime the settings already hold the flag, and the next start applies it.
  bool switched = true;
  // Called directly rather than through onCore, because this engine call is synchronous; it can
  // throw when the identity cannot be loaded.
  if (runtime_) {
    try {
      runtime_->setMdnsAdvertisingEnabled(enabled);
    } catch (...) {
      switched = false;
    }
  }
  co_await conclude(switched, automaticDiscoveryChangeFailedKey, settings);
}

MainAsync<void> InProcessHostController::setLowLatencyMouseEnabledBody(bool enabled) {
  // Cannot fail: a core that is gone has no pointer to smooth.
  if (std::shared_ptr<HostEngine> runtime = runtime_)
    co_await succeeds(runtime->setMouseInputSmoothingEnabled(!enabled));
  // Clears any earlier error even when the smoothing call failed.
  setLastError(std::nullopt);
}

MainAsync<void> InProcessHostController::removeTrustedDeviceBody(std::string id,
                                                                 std::shared_ptr<SettingsStore> settings) {
  // With a runtime the removal goes through it; without one, the pairing store in the effective
  // state directory is opened for this call only.
  bool removed = false;
  if (std::shared_ptr<HostEngine> runtime = runtime_) {
    removed = co_await succeeds(runtime->removeTrustedDevice(id));
  } else {
    removed = co_await succeeds(factory_->removeTrustedDevice(settings->options().effectiveStateDirectory(), id));
  }
  co_await conclude(removed, removeDeviceFailedKey, settings);
}

MainAsync<void> InProcessHostController::refreshStatusBody(std::shared_ptr<SettingsStore> settings) {
  // The status is published before the wait for the devices, so the views see a
  // change of the runtime at once.
  if (std::shared_ptr<HostEngine> runtime = runtime_) {
    setStatus(runtime->latestStatus());
    // The status is refreshed every second, and the devices seldom change: a
    // listing of devices already shown would wake the core's thread for nothing.
    std::uint64_t version = runtime->trustedDevicesVersion();
    // An empty listedDevicesVersion_, as left by an offline listing, never equals a version, so
    // the first refresh with a runtime always lists the devices.
    if (version == listedDevicesVersion_) co_return;
    std::vector<HostTrustedDevice> devices = co_await onCore(factory_->coreExecutor(), runtime->trustedDevices());
    setTrustedDevices(std::move(devices));
    // Stored only after the listing has arrived, so a listing that fails is tried again on the
    // next refresh.
    listedDevicesVersion_ = version;
  } else {
    setStatus(stoppedStatus());
    std::vector<HostTrustedDevice> devices = co_await offlineTrustedDevices(settings);
    setTrustedDevices(std::move(devices));
    listedDevicesVersion_.reset();
  }
}

MainAsync<void> InProcessHostController::stopGracefullyBody(std::chrono::duration<double> timeout) {
  // Cannot fail: a core that is gone has stopped the runtime with it.
  if (std::shared_ptr<HostEngine> runtime = runtime_) co_await succeeds(runtime->stopGracefully(timeout));
  // A stopped engine stays in runtime_, so its own status is shown; stoppedStatus is used only
  // when there is no engine.
  setStatus(runtime_ ? runtime_->latestStatus() : stoppedStatus());
  setLastError(std::nullopt);
}

MainAsync<std::vector<HostTrustedDevice>> InProcessHostController::offlineTrustedDevices(
    std::shared_ptr<SettingsStore> settings) {
  std::vector<HostTrustedDevice> devices;
  try {
    devices = co_await onCore(factory_->coreExecutor(),
                              factory_->listTrustedDevices(settings->options().effectiveStateDirectory()));
  } catch (...) {
    // A store that cannot be opened lists nothing; the user sees the empty list.
  }
  co_return devices;
}

MainAsync<void> InProcessHostController::conclude(bool succeeded, std::string_view failureKey,
                                                  std::shared_ptr<SettingsStore> settings) {
  // On failure only the localized error is published, and the status and devices stay as they
  // were; on success both are refreshed before the error is cleared.
  if (!succeeded) {
    setLastError(L10n::string(failureKey));
    co_return;
  }
  co_await refreshStatusBody(std::move(settings));
  setLastError(std::nullopt);
}

MainAsync<void> InProcessHostController::concludeWithReason(std::exception_ptr failure, std::string_view failureKey,
                                                            std::shared_ptr<SettingsStore> settings) {
  // The error joins the operation's localized failure text and the exception's description through
  // the failedBodyWithReason format.
  if (failure) {
    setLastError(L10n::format(l10n_format::failedBodyWithReason, L10n::string(failureKey), errorDescription(failure)));
    co_return;
  }
  // Any success clears a start failure, including one left by an earlier start, before taking the
  // common success path.
  setStartFailure(std::nullopt);
  co_await conclude(true, failureKey, std::move(settings));
}

void InProcessHostController::setStatus(HostRuntimeStatus status) { publish(status_, std::move(status)); }

void InProcessHostController::setTrustedDevices(std::vector<HostTrustedDevice> devices) {
  publish(trustedDevices_, std::move(devices));
}

void InProcessHostController::setLastError(std::optional<std::string> text) { publish(lastError_, std::move(text)); }

void InProcessHostController::setStartFailure(std::optional<std::string> reason) {
  // Logged once for each distinct reason: repeating the same text or clearing it writes nothing to
  // the console, although the value is still published.
  if (reason && reason != startFailure_) {
    printLine(LogCategory::tray, LogSeverity::error, ConsoleStream::error, "The host could not start: " + *reason);
  }
  publish(startFailure_, std::move(reason));
}

}  // namespace vemora
