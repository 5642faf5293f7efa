#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostMenuApp/Services/HostEngine.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"
#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"

namespace vemora {

// Everything the application builds on the host engine's side: the platform
// services and the runtime for one configuration, and the trusted devices of a
// state directory while no runtime runs. Injected into the host controller so
// that its tests run without a network or a desktop.
class HostServicesFactory {
 public:
  virtual ~HostServicesFactory() = default;

  // Where engines, and the device operations below, run their asynchronous work.
  virtual asio::any_io_executor coreExecutor() const = 0;

  // Reads what a start needs from `stateDirectory`, the phones the host trusts
  // and its key, and throws where the start would refuse them. Asked before the
  // services of a new runtime are made, so that a start refused for them has
  // changed nothing (an earlier run's event recording is as it was).
  virtual void readStoredState(const std::filesystem::path& stateDirectory) = 0;

  // The platform services for one runtime: logging instead of acting in a dry
  // run, and recording every event when a path is given. Does not throw.
  virtual HostPlatformServices makePlatformServices(bool dryRun,
                                                    std::optional<std::filesystem::path> recordEventsPath) = 0;

  // A new, not yet started runtime. Throws when its pairing store cannot be opened.
  virtual std::shared_ptr<HostEngine> makeRuntime(
      HostConfiguration configuration, HostPlatformServices services,
      std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
      std::shared_ptr<HostReportObserver> reports) = 0;

  // The devices of the pairing store in `stateDirectory`, opened for this one
  // call; throws when the store cannot be opened.
  virtual asio::awaitable<std::vector<HostTrustedDevice>> listTrustedDevices(std::filesystem::path stateDirectory) = 0;
  // Removes one device from that store and saves it; throws when the store
  // cannot be opened or saved.
  virtual asio::awaitable<void> removeTrustedDevice(std::filesystem::path stateDirectory, std::string id) = 0;
};

}  // namespace vemora
