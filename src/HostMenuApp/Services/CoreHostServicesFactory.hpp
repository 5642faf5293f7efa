#pragma once

#include <functional>

#include "HostMenuApp/Services/HostServicesFactory.hpp"

namespace vemora {

// Builds real runtimes on the application's core executor. The platform services
// come from `makePlatformServices`, so that the desktop's services factory is
// bound by the application object and tests can hand in fakes.
class CoreHostServicesFactory : public HostServicesFactory {
 public:
  using PlatformServicesMaker =
      std::function<HostPlatformServices(bool dryRun, std::optional<std::filesystem::path> recordEventsPath)>;

  CoreHostServicesFactory(asio::any_io_executor coreExecutor, PlatformServicesMaker makePlatformServices);

  asio::any_io_executor coreExecutor() const override;
  void readStoredState(const std::filesystem::path& stateDirectory) override;
  HostPlatformServices makePlatformServices(bool dryRun,
                                            std::optional<std::filesystem::path> recordEventsPath) override;
  std::shared_ptr<HostEngine> makeRuntime(HostConfiguration configuration, HostPlatformServices services,
                                          std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
                                          std::shared_ptr<HostReportObserver> reports) override;
  asio::awaitable<std::vector<HostTrustedDevice>> listTrustedDevices(std::filesystem::path stateDirectory) override;
  asio::awaitable<void> removeTrustedDevice(std::filesystem::path stateDirectory, std::string id) override;

 private:
  const asio::any_io_executor coreExecutor_;
  const PlatformServicesMaker makePlatformServices_;
};

}  // namespace vemora
