#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Async/TaskHandle.hpp"
#include "HostMenuApp/Services/HostControlling.hpp"
#include "MainActor/SleepOnMain.hpp"

namespace vemora {

class SettingsStore;

// Lets the models and views drive the host controller without awaiting it: a
// status refresh once a second, a debounced configuration refresh, and the host
// operations forwarded each as a task of the GUI thread. Used on the GUI thread
// only; make it with create().
class HostLifecycleModel : public std::enable_shared_from_this<HostLifecycleModel> {
  struct Passkey {};

 public:
  // The application's debounce of computer-name changes.
  static constexpr std::chrono::nanoseconds defaultHostConfigurationDebounce = std::chrono::milliseconds(500);
  // The pause before each status refresh, counted from the end of the last one.
  static constexpr std::chrono::nanoseconds statusRefreshInterval = std::chrono::seconds(1);

  // Starts nothing. `sleep` times the status refreshes and the debounce.
  static std::shared_ptr<HostLifecycleModel> create(
      std::shared_ptr<HostControlling> host, std::shared_ptr<SettingsStore> settings,
      std::chrono::nanoseconds hostConfigurationDebounce = defaultHostConfigurationDebounce,
      MainSleepFunction sleep = sleepOnMain);
  HostLifecycleModel(Passkey, std::shared_ptr<HostControlling> host, std::shared_ptr<SettingsStore> settings,
                     std::chrono::nanoseconds hostConfigurationDebounce, MainSleepFunction sleep);
  // Cancels the status refresh and a pending configuration refresh: a sleeping
  // loop ends at once without refreshing, and the pending action never runs.
  // Nothing the model started keeps it alive.
  ~HostLifecycleModel();
  HostLifecycleModel(const HostLifecycleModel&) = delete;
  HostLifecycleModel& operator=(const HostLifecycleModel&) = delete;

  const std::shared_ptr<HostControlling>& host() const { return host_; }
  const std::shared_ptr<SettingsStore>& settings() const { return settings_; }

  // The first call starts the loop: a refresh one second after it, then one
  // second after each refresh has ended, while the model exists. Later calls do
  // nothing.
  void startStatusRefreshLoop();
  // Runs `action` once the debounce time has passed without another call; of
  // calls closer together, only the last one's action runs. The model's teardown
  // cancels a pending action.
  void scheduleConfigurationRefresh(std::function<void()> action);
  // A pending action never runs; one under way goes on. The quit calls it before
  // stopping the host, so that no restart for a new computer name comes in
  // between: the name is already stored, and the next launch starts with it.
  void cancelConfigurationRefresh();

  // Each starts a task that awaits the controller's operation and returns at
  // once; the outcome shows in the controller's published values.
  void startHost();
  void refreshStatus();
  void refreshPairingCode();
  void cancelPairingCode();
  void setMdnsAdvertisingEnabled(bool enabled);
  // Faster response: a running host smooths the pointer exactly when this is off.
  void setLowLatencyMouseEnabled(bool enabled);
  void removeTrustedDevice(std::string id);

 private:
  using Operation = std::function<MainAsync<void>(HostControlling& host, std::shared_ptr<SettingsStore> settings)>;
  void forward(Operation operation);

  const std::shared_ptr<HostControlling> host_;
  const std::shared_ptr<SettingsStore> settings_;
  const std::chrono::nanoseconds hostConfigurationDebounce_;
  const MainSleepFunction sleep_;
  std::optional<TaskHandle> statusRefreshTask_;
  std::optional<TaskHandle> hostConfigurationRefreshTask_;
};

}  // namespace vemora
