#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostMenuApp/Services/HostControlling.hpp"
#include "HostMenuApp/Services/HostEngine.hpp"
#include "HostMenuApp/Services/HostServicesFactory.hpp"
#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "MainActor/MainMutex.hpp"

namespace vemora {

// Runs the host engine inside the application. It builds the runtime at the
// first start, from the settings and the launch options, and builds it again
// only when a value it was built from has changed (after stopping the old one);
// discovery and pointer smoothing are re-applied at every start. Without a
// runtime, paired devices are read from and removed in the state directory's
// store directly.
//
// Starts and pairing-code refreshes run one at a time: each waits for the one
// before it, so quick configuration changes never leave two runtimes holding
// the ports, and a refresh never restarts a runtime that a start has stopped to
// replace.
//
// Each operation holds the controller until it ends, so make it with create().
// At the application's end, shutDown() ends them and the runtime, and the
// controller then leaves the core executor alone.
class InProcessHostController : public HostControlling, public std::enable_shared_from_this<InProcessHostController> {
  Q_OBJECT

  struct Passkey {};

 public:
  // The texts of the failures, by key. A host that could not start, or could
  // not make a pairing code, adds the error's own text, which names what is in
  // its way (a port another program holds); the other failures show only theirs.
  static constexpr std::string_view hostStartFailedKey = "host_start_failed_body";
  static constexpr std::string_view pairingCodeCreateFailedKey = "pairing_code_create_failed_body";
  static constexpr std::string_view pairingCodeCancelFailedKey = "pairing_code_cancel_failed_body";
  static constexpr std::string_view automaticDiscoveryChangeFailedKey = "automatic_discovery_change_failed_body";
  static constexpr std::string_view removeDeviceFailedKey = "remove_device_failed_body";

  // The app catalog is polled once a second for a subscribed phone.
  static constexpr std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds = std::chrono::seconds(1);
  // How long a runtime being replaced may take to say goodbye to its phone.
  static constexpr std::chrono::duration<double> replacedRuntimeStopTimeout = std::chrono::seconds(1);
  // How long a runtime still running when the application ends may take to say goodbye.
  static constexpr std::chrono::duration<double> lastRuntimeStopTimeout = std::chrono::seconds(1);

  // Builds nothing yet. Each runtime gets a report observer over `telemetry`.
  static std::shared_ptr<InProcessHostController> create(std::shared_ptr<HostServicesFactory> factory,
                                                         std::shared_ptr<TelemetryReporting> telemetry);
  InProcessHostController(Passkey, std::shared_ptr<HostServicesFactory> factory,
                          std::shared_ptr<TelemetryReporting> telemetry);

  HostRuntimeStatus status() const override { return status_; }
  std::vector<HostTrustedDevice> trustedDevices() const override { return trustedDevices_; }
  std::optional<std::string> lastError() const override { return lastError_; }
  std::optional<std::string> startFailure() const override { return startFailure_; }

  MainAsync<void> start(std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> refreshPairingCode(std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> cancelPairingCode(std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> setMdnsAdvertisingEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> setLowLatencyMouseEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> removeTrustedDevice(std::string id, std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> refreshStatus(std::shared_ptr<SettingsStore> settings) override;
  MainAsync<void> stopGracefully(std::chrono::duration<double> timeout,
                                 std::shared_ptr<SettingsStore> settings) override;

  void reportError(std::string text) override;

  // The application's end, called once, after the models are gone: waits for
  // the operations under way (a graceful stop that outlasted the quit's bound, a
  // start that finished after it), stops the runtime if it still runs, and lets
  // go of it and its desktop services. Every operation asked for afterwards does
  // nothing, so once this has ended nothing of the controller's runs on the core
  // executor.
  MainAsync<void> shutDown();

 private:
  // Counts one operation under way for as long as it lives.
  class OperationUnderWay;
  // Awaited by shutDown(): resumes once no operation is under way.
  class OperationsEnded;
  // The values a runtime is built from; a start with other values builds a new one.
  struct RuntimeSignature {
    std::string stateDirectory;
    std::uint16_t tcpPort;
    std::uint16_t udpPort;
    std::string hostName;
    std::string advertiseAddress;
    bool dryRunInput;
    std::optional<std::string> recordEventsPath;

    static RuntimeSignature of(const HostConfiguration& configuration);
    bool operator==(const RuntimeSignature&) const = default;
  };

  // The operations' bodies, each held alive by `self` through holding(). They
  // read runtime_ afresh after every suspension: another operation may have run
  // meanwhile.
  static MainAsync<void> holding(std::shared_ptr<InProcessHostController> self, MainAsync<void> body);
  static MainAsync<void> shutDownBody(std::shared_ptr<InProcessHostController> self);
  OperationsEnded operationsEnded();
  MainAsync<void> startBody(std::shared_ptr<SettingsStore> settings);
  // The start itself, its turn taken.
  MainAsync<void> startTaken(std::shared_ptr<SettingsStore> settings);
  MainAsync<void> refreshPairingCodeBody(std::shared_ptr<SettingsStore> settings);
  MainAsync<void> cancelPairingCodeBody(std::shared_ptr<SettingsStore> settings);
  MainAsync<void> setMdnsAdvertisingEnabledBody(bool enabled, std::shared_ptr<SettingsStore> settings);
  MainAsync<void> setLowLatencyMouseEnabledBody(bool enabled);
  MainAsync<void> removeTrustedDeviceBody(std::string id, std::shared_ptr<SettingsStore> settings);
  MainAsync<void> refreshStatusBody(std::shared_ptr<SettingsStore> settings);
  MainAsync<void> stopGracefullyBody(std::chrono::duration<double> timeout);

  // The devices of the state directory's store, opened for this one listing;
  // none when it cannot be opened.
  MainAsync<std::vector<HostTrustedDevice>> offlineTrustedDevices(std::shared_ptr<SettingsStore> settings);
  // Runs `work` on the core; what it threw, or null.
  template <class T>
  MainAsync<std::exception_ptr> failureOf(asio::awaitable<T> work);
  // Runs `work` on the core; false when it throws.
  template <class T>
  MainAsync<bool> succeeds(asio::awaitable<T> work);
  // The end of an operation that refreshes on success: the refresh and a cleared
  // error, or the failure's text and no refresh.
  MainAsync<void> conclude(bool succeeded, std::string_view failureKey, std::shared_ptr<SettingsStore> settings);
  // The same for a start, or a pairing code that may start the host: the
  // failure's text is followed by its own words, and a success means the host
  // runs, ending a start failure.
  MainAsync<void> concludeWithReason(std::exception_ptr failure, std::string_view failureKey,
                                     std::shared_ptr<SettingsStore> settings);

  void setStatus(HostRuntimeStatus status);
  void setTrustedDevices(std::vector<HostTrustedDevice> devices);
  void setLastError(std::optional<std::string> text);
  // Also prints a new reason to standard error, once: a start retried for the
  // same reason says nothing new.
  void setStartFailure(std::optional<std::string> reason);

  const std::shared_ptr<HostServicesFactory> factory_;
  const std::shared_ptr<TelemetryReporting> telemetry_;

  HostRuntimeStatus status_ = stoppedStatus();
  std::vector<HostTrustedDevice> trustedDevices_;
  // The runtime's version of the devices that `trustedDevices_` shows.
  std::optional<std::uint64_t> listedDevicesVersion_;
  std::optional<std::string> lastError_;
  std::optional<std::string> startFailure_;
  std::shared_ptr<HostEngine> runtime_;
  std::optional<RuntimeSignature> runtimeSignature_;

  // Taken by starts and pairing-code refreshes.
  MainMutex starts_;
  std::size_t operationsUnderWay_ = 0;
  bool shutDown_ = false;
  // shutDown(), while it waits for the operations under way.
  std::coroutine_handle<> waitingForOperations_;
};

}  // namespace vemora
