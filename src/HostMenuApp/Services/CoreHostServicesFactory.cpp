/*
 * Builds the host's engine-side objects on one core executor. Stored-state reads and runtime
 * creation go to HostRuntime with that executor, and the platform services come from the maker
 * injected at construction. The offline device listing and removal each open a PairingStore for a
 * single call. Each runtime is wrapped in a CoreHostEngine before it is handed out, so callers see
 * only the HostEngine interface.
 */
#include "HostMenuApp/Services/CoreHostServicesFactory.hpp"

#include "HostMenuApp/Services/CoreHostEngine.hpp"
#include "MacHostCore/Pairing/PairingStore.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"

namespace vemora {

CoreHostServicesFactory::CoreHostServicesFactory(asio::any_io_executor coreExecutor,
                                                 PlatformServicesMaker makePlatformServices)
    : coreExecutor_(std::move(coreExecutor)), makePlatformServices_(std::move(makePlatformServices)) {}

asio::any_io_executor CoreHostServicesFactory::coreExecutor() const { return coreExecutor_; }

void CoreHostServicesFactory::readStoredState(const std::filesystem::path& stateDirectory) {
  HostRuntime::readStoredState(coreExecutor_, stateDirectory);
}

HostPlatformServices CoreHostServicesFactory::makePlatformServices(
    bool dryRun, std::optional<std::filesystem::path> recordEventsPath) {
  return makePlatformServices_(dryRun, std::move(recordEventsPath));
}

std::shared_ptr<HostEngine> CoreHostServicesFactory::makeRuntime(
    HostConfiguration configuration, HostPlatformServices services,
    std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
    std::shared_ptr<HostReportObserver> reports) {
  // HostRuntime::create gets the factory's own executor, so the new runtime's coroutines run on
  // the same executor that coreExecutor() reports.
  return std::make_shared<CoreHostEngine>(
      HostRuntime::create(coreExecutor_, std::move(configuration), std::move(services),
                          appCatalogSubscriptionPollIntervalNanoseconds, std::move(reports)));
}

namespace {

// Each store lives in its call's frame, so it outlasts its own operation; the
// executor is copied in so that the call holds nothing of the factory.
asio::awaitable<std::vector<HostTrustedDevice>> listOnce(asio::any_io_executor executor,
                                                         std::filesystem::path stateDirectory) {
  // The store is built inside the coroutine body, so it is opened only when the caller awaits, and
  // a failure to open it reaches that caller as an exception.
  PairingStore store(std::move(executor), std::move(stateDirectory));
  co_return co_await store.listTrustedDevices();
}

asio::awaitable<void> removeOnce(asio::any_io_executor executor, std::filesystem::path stateDirectory, std::string id) {
  PairingStore store(std::move(executor), std::move(stateDirectory));
  // Nothing is returned; a failure to open or save the store reaches the awaiting caller as an
  // exception.
  co_await store.removeTrustedDevice(std::move(id));
}

}  // namespace

asio::awaitable<std::vector<HostTrustedDevice>> CoreHostServicesFactory::listTrustedDevices(
    std::filesystem::path stateDirectory) {
  return listOnce(coreExecutor_, std::move(stateDirectory));
}

asio::awaitable<void> CoreHostServicesFactory::removeTrustedDevice(std::filesystem::path stateDirectory,
                                                                   std::string id) {
  return removeOnce(coreExecutor_, std::move(stateDirectory), std::move(id));
}

}  // namespace vemora
