#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostMenuApp/Support/ObservableModel.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"
#include "MacHostCore/Runtime/HostRuntimeSnapshot.hpp"
#include "MainActor/MainAsync.hpp"

namespace vemora {

class SettingsStore;

// The application's one door to the host engine: starts, restarts and stops it,
// asks it for pairing codes, lists and removes paired devices, and publishes what
// the models and views show. Used on the GUI thread only. No operation throws:
// a failure ends as a text for the user in lastError().
//
// Every assignment to a published value (an equal one too) is framed by
// objectWillChange() and objectDidChange().
class HostControlling : public ObservableModel {
 public:
  // The status while no runtime runs: not running, the default ports, no host
  // identifier, no pairing code and no phone.
  static HostRuntimeStatus stoppedStatus() {
    return {false,
            std::nullopt,
            HostConfiguration::defaultTcpPort,
            HostConfiguration::defaultUdpPort,
            std::nullopt,
            std::nullopt,
            0,
            std::nullopt};
  }

  // The runtime status as last read.
  virtual HostRuntimeStatus status() const = 0;
  // The paired devices as last listed, most recently seen first.
  virtual std::vector<HostTrustedDevice> trustedDevices() const = 0;
  // The text of the last failure; absent after an operation that succeeded.
  virtual std::optional<std::string> lastError() const = 0;
  // Why the host could not start, in its own words ("Could not listen on TCP
  // port 54321: Address already in use."); absent once a start has succeeded.
  virtual std::optional<std::string> startFailure() const = 0;

  // Every operation takes the application's settings; only start reads the
  // settings themselves, the others at most their launch options.
  virtual MainAsync<void> start(std::shared_ptr<SettingsStore> settings) = 0;
  virtual MainAsync<void> refreshPairingCode(std::shared_ptr<SettingsStore> settings) = 0;
  virtual MainAsync<void> cancelPairingCode(std::shared_ptr<SettingsStore> settings) = 0;
  virtual MainAsync<void> setMdnsAdvertisingEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) = 0;
  // Faster response: pointer smoothing is on exactly when this is off.
  virtual MainAsync<void> setLowLatencyMouseEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) = 0;
  virtual MainAsync<void> removeTrustedDevice(std::string id, std::shared_ptr<SettingsStore> settings) = 0;
  virtual MainAsync<void> refreshStatus(std::shared_ptr<SettingsStore> settings) = 0;
  // `timeout` bounds the goodbye to the connected phone.
  virtual MainAsync<void> stopGracefully(std::chrono::duration<double> timeout,
                                         std::shared_ptr<SettingsStore> settings) = 0;

  // Shows `text` as the last error until the next operation that succeeds.
  virtual void reportError(std::string text) = 0;
};

}  // namespace vemora
