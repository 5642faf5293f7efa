/*
 * Stands in for the services factory. Platform services come from the shared FakePlatform. Each
 * runtime request builds a fresh FakeHostEngine, which is kept, with its configuration and report
 * observer, for tests to inspect. The offline trusted-device calls work on a map keyed by state
 * directory. State written from coroutines and from tests is guarded by one mutex, and every call
 * is recorded as text before it does anything else.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "HostMenuApp/Services/HostServicesFactory.hpp"
#include "HostMenuApp/support/FakeHostEngine.hpp"
#include "support/CallRecorder.hpp"
#include "support/FakePlatform.hpp"

namespace vemora::test {

// Hands out FakeHostEngines and recording fake platform services, and keeps the
// trusted devices of each state directory for the calls made while no runtime
// runs. Records "readStoredState(<directory>)",
// "makePlatformServices(dryRun=false,recordEventsPath=none)",
// "makeRuntime(<hostName>,poll=1000000000,reports=yes)",
// "listTrustedDevices(<directory>)" and "removeTrustedDevice(<directory>,<id>)";
// failNext("makeRuntime", ...) makes a creation throw.
class FakeHostServicesFactory : public HostServicesFactory, public CallRecorder {
 public:
  explicit FakeHostServicesFactory(asio::any_io_executor coreExecutor) : coreExecutor_(std::move(coreExecutor)) {}

  // Returns the executor given to the constructor, unchanged.
  asio::any_io_executor coreExecutor() const override { return coreExecutor_; }

  void readStoredState(const std::filesystem::path& stateDirectory) override {
    record("readStoredState(" + stateDirectory.string() + ")");
  }

  HostPlatformServices makePlatformServices(bool dryRun,
                                            std::optional<std::filesystem::path> recordEventsPath) override {
    // dryRun prints through boolText, and a missing path records as none, so the default call
    // reads makePlatformServices(dryRun=false,recordEventsPath=none).
    record("makePlatformServices(dryRun=" + boolText(dryRun) +
           ",recordEventsPath=" + (recordEventsPath ? recordEventsPath->string() : "none") + ")");
    return platform.services();
  }

  std::shared_ptr<HostEngine> makeRuntime(HostConfiguration configuration, HostPlatformServices,
                                          std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
                                          std::shared_ptr<HostReportObserver> reports) override {
    // The poll interval records as its nanosecond count, so one second gives poll=1000000000; the
    // platform services argument is ignored.
    record("makeRuntime(" + configuration.hostName +
           ",poll=" + std::to_string(appCatalogSubscriptionPollIntervalNanoseconds.count()) +
           ",reports=" + (reports ? "yes" : "no") + ")");
    auto engine = std::make_shared<FakeHostEngine>();
    std::lock_guard lock(mutex_);
    configurations_.push_back(std::move(configuration));
    engines_.push_back(engine);
    // Only the latest observer is kept; each new runtime replaces the previous one's.
    reports_ = std::move(reports);
    return engine;
  }

  asio::awaitable<std::vector<HostTrustedDevice>> listTrustedDevices(std::filesystem::path stateDirectory) override {
    co_await enter("listTrustedDevices(" + stateDirectory.string() + ")");
    std::lock_guard lock(mutex_);
    // operator[] creates an empty list for a directory never set, so listing it returns no
    // devices.
    co_return offlineDevices_[stateDirectory];
  }

  asio::awaitable<void> removeTrustedDevice(std::filesystem::path stateDirectory, std::string id) override {
    co_await enter("removeTrustedDevice(" + stateDirectory.string() + "," + id + ")");
    std::lock_guard lock(mutex_);
    // An id that is absent leaves the list unchanged; an unknown directory gets an empty entry
    // created.
    std::erase_if(offlineDevices_[stateDirectory], [&](const HostTrustedDevice& device) { return device.id == id; });
  }

  // The engines made so far, oldest first, and the configurations they were made from.
  std::vector<std::shared_ptr<FakeHostEngine>> engines() const {
    // Copies are returned under the lock, so callers can iterate over them while coroutines keep
    // adding engines.
    std::lock_guard lock(mutex_);
    return engines_;
  }
  std::vector<HostConfiguration> configurations() const {
    std::lock_guard lock(mutex_);
    return configurations_;
  }
  // The report observer handed to the last runtime.
  std::shared_ptr<HostReportObserver> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void setOfflineDevices(const std::filesystem::path& stateDirectory, std::vector<HostTrustedDevice> devices) {
    std::lock_guard lock(mutex_);
    offlineDevices_[stateDirectory] = std::move(devices);
  }

  FakePlatform platform;

 private:
  const asio::any_io_executor coreExecutor_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeHostEngine>> engines_;
  std::vector<HostConfiguration> configurations_;
  std::shared_ptr<HostReportObserver> reports_;
  std::map<std::filesystem::path, std::vector<HostTrustedDevice>> offlineDevices_;
};

}  // namespace vemora::test
