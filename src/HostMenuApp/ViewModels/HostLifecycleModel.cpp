#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"

#include <utility>

#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "MainActor/MainTask.hpp"

namespace vemora {
namespace {

// Holds the model weakly, so that the loop never keeps it alive. The pause is
// counted from the end of each refresh, so a slow refresh never overlaps the next.
MainTask runStatusRefreshLoop(std::weak_ptr<HostLifecycleModel> weakModel, MainSleepFunction sleep, TaskHandle handle) {
  while (!handle.isCancelled()) {
    co_await sleep(HostLifecycleModel::statusRefreshInterval, handle);
    std::shared_ptr<HostLifecycleModel> model = weakModel.lock();
    if (!model) co_return;
    std::shared_ptr<HostControlling> host = model->host();
    std::shared_ptr<SettingsStore> settings = model->settings();
    model.reset();
    co_await host->refreshStatus(std::move(settings));
  }
}

// Holds neither the model nor the controller: the model's teardown cancels it, so
// that a model with a refresh pending goes at once and the refresh with it.
MainTask runConfigurationRefresh(std::chrono::nanoseconds debounce, MainSleepFunction sleep,
                                 std::function<void()> action, TaskHandle handle) {
  co_await sleep(debounce, handle);
  if (!handle.isCancelled()) action();
}

// Holds the controller and the settings, never the model, until the operation
// has ended: an operation in flight does not keep the model, nor the loop and
// the debounce that its teardown cancels.
MainTask runForwarded(std::shared_ptr<HostControlling> host, std::shared_ptr<SettingsStore> settings,
                      std::function<MainAsync<void>(HostControlling&, std::shared_ptr<SettingsStore>)> operation) {
  co_await operation(*host, std::move(settings));
}

}  // namespace

std::shared_ptr<HostLifecycleModel> HostLifecycleModel::create(std::shared_ptr<HostControlling> host,
                                                               std::shared_ptr<SettingsStore> settings,
                                                               std::chrono::nanoseconds hostConfigurationDebounce,
                                                               MainSleepFunction sleep) {
  return std::make_shared<HostLifecycleModel>(Passkey{}, std::move(host), std::move(settings),
                                              hostConfigurationDebounce, std::move(sleep));
}

HostLifecycleModel::HostLifecycleModel(Passkey, std::shared_ptr<HostControlling> host,
                                       std::shared_ptr<SettingsStore> settings,
                                       std::chrono::nanoseconds hostConfigurationDebounce, MainSleepFunction sleep)
    : host_(std::move(host)),
      settings_(std::move(settings)),
      hostConfigurationDebounce_(hostConfigurationDebounce),
      sleep_(std::move(sleep)) {}

HostLifecycleModel::~HostLifecycleModel() {
  if (statusRefreshTask_) statusRefreshTask_->cancel();
  cancelConfigurationRefresh();
}

void HostLifecycleModel::startStatusRefreshLoop() {
  if (statusRefreshTask_) return;
  statusRefreshTask_ = TaskHandle();
  runStatusRefreshLoop(weak_from_this(), sleep_, *statusRefreshTask_);
}

void HostLifecycleModel::scheduleConfigurationRefresh(std::function<void()> action) {
  cancelConfigurationRefresh();
  hostConfigurationRefreshTask_ = TaskHandle();
  runConfigurationRefresh(hostConfigurationDebounce_, sleep_, std::move(action), *hostConfigurationRefreshTask_);
}

void HostLifecycleModel::cancelConfigurationRefresh() {
  if (hostConfigurationRefreshTask_) hostConfigurationRefreshTask_->cancel();
}

void HostLifecycleModel::forward(Operation operation) { runForwarded(host_, settings_, std::move(operation)); }

void HostLifecycleModel::startHost() {
  forward([](HostControlling& host, std::shared_ptr<SettingsStore> settings) { return host.start(settings); });
}

void HostLifecycleModel::refreshStatus() {
  forward([](HostControlling& host, std::shared_ptr<SettingsStore> settings) { return host.refreshStatus(settings); });
}

void HostLifecycleModel::refreshPairingCode() {
  forward(
      [](HostControlling& host, std::shared_ptr<SettingsStore> settings) { return host.refreshPairingCode(settings); });
}

void HostLifecycleModel::cancelPairingCode() {
  forward(
      [](HostControlling& host, std::shared_ptr<SettingsStore> settings) { return host.cancelPairingCode(settings); });
}

void HostLifecycleModel::setMdnsAdvertisingEnabled(bool enabled) {
  forward([enabled](HostControlling& host, std::shared_ptr<SettingsStore> settings) {
    return host.setMdnsAdvertisingEnabled(enabled, settings);
  });
}

void HostLifecycleModel::setLowLatencyMouseEnabled(bool enabled) {
  forward([enabled](HostControlling& host, std::shared_ptr<SettingsStore> settings) {
    return host.setLowLatencyMouseEnabled(enabled, settings);
  });
}

void HostLifecycleModel::removeTrustedDevice(std::string id) {
  forward([id = std::move(id)](HostControlling& host, std::shared_ptr<SettingsStore> settings) {
    return host.removeTrustedDevice(id, settings);
  });
}

}  // namespace vemora
