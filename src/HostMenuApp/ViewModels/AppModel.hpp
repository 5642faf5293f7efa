#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "HostMenuApp/Models/MainSidebarItem.hpp"
#include "HostMenuApp/Models/PairingReadiness.hpp"
#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Models/PreferencesTab.hpp"
#include "HostMenuApp/Services/AccessibilityPermissionClient.hpp"
#include "HostMenuApp/Services/FileViewer.hpp"
#include "HostMenuApp/Services/HostControlling.hpp"
#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"
#include "HostMenuApp/Services/LoginItemManaging.hpp"
#include "HostMenuApp/Services/PermissionCoordinator.hpp"
#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/Support/ObservableModel.hpp"
#include "HostMenuApp/ViewModels/DeviceListModel.hpp"
#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"
#include "HostMenuApp/ViewModels/OnboardingModel.hpp"
#include "HostMenuApp/ViewModels/PreferencesModel.hpp"

namespace vemora {

// The root model every view receives. It owns the other models and the host
// controller, announces each of their changes as its own, and holds the decisions
// that join them: when the host may start (the start gate), whether a pairing
// code may be shown, which permission problem to show, and what happens when a
// window is shown or the application becomes active. Used on the GUI thread.
class AppModel : public ObservableModel {
  Q_OBJECT

 public:
  // The pause between two trust checks while the user grants mouse and keyboard
  // control, and how long that is waited for.
  static constexpr std::chrono::milliseconds accessibilityPollInterval{500};
  static constexpr std::chrono::seconds accessibilityPollTimeout{60};

  // Builds the parts in order: the permission clients, the coordinator (which
  // reads both permissions), onboarding, the lifecycle model over `host`, the
  // device list and the preferences (which apply the first-run open-at-login
  // default); then subscribes to their changes.
  //
  // A client left out is the desktop's own, or, under the interface-test
  // permissions option, one that always grants (and the Local Network prompt
  // then counts as completed). A file viewer left out is the session's file
  // manager.
  AppModel(std::shared_ptr<SettingsStore> settings, std::shared_ptr<AccessibilityPermissionClient> accessibilityClient,
           std::unique_ptr<LocalNetworkPermissionClient> localNetworkClient,
           std::shared_ptr<LoginItemManaging> loginItems, std::shared_ptr<HostControlling> host,
           std::chrono::nanoseconds hostConfigurationDebounce, std::shared_ptr<TelemetryReporting> telemetry,
           std::shared_ptr<FileViewer> fileViewer = nullptr, QObject* parent = nullptr);
  ~AppModel() override;

  const std::optional<MainSidebarItem>& selectedSidebarItem() const { return selectedSidebarItem_; }
  void setSelectedSidebarItem(std::optional<MainSidebarItem> item) { publish(selectedSidebarItem_, item); }
  // The pairing-code sheet is open exactly while this is set; the sheet clears it.
  bool isPairingCodeModalPresented() const { return isPairingCodeModalPresented_; }
  void setPairingCodeModalPresented(bool presented) { publish(isPairingCodeModalPresented_, presented); }

  SettingsStore& settings() const { return *settings_; }
  PermissionCoordinator& permissions() const { return *permissions_; }
  HostControlling& host() const { return *host_; }
  OnboardingModel& onboarding() const { return *onboarding_; }
  HostLifecycleModel& lifecycle() const { return *lifecycle_; }
  DeviceListModel& devices() const { return *devices_; }
  PreferencesModel& preferences() const { return *preferences_; }

  // Each time the content of the main window or the settings window is shown.
  void appDidAppear();
  // Each time the application becomes active.
  void appBecameActive();

  // The start gate: starts the host when onboarding is complete (or skipped)
  // and both permissions are allowed; otherwise refreshes the status and, once
  // onboarding is complete, shows why the host cannot start. While onboarding
  // counts as done (skipped too) and a permission needs the user, one line on
  // standard error says what the host waits for, again only when that changes.
  void ensureHostRunningWhenAllowed();
  void startHost();

  // Asks for a new pairing code when pairing is ready; true when it did.
  bool refreshPairingCode();
  // The last onboarding step: completes onboarding and opens the pairing-code
  // sheet when both permissions are allowed.
  bool finishOnboardingAndStartPairing();
  // The onboarding screens' primary button.
  void continueOnboarding();
  void requestPermission(PermissionKind kind);
  // The main window's permission banner leads to the settings window's
  // Permissions tab.
  void preparePermissionReview();

  // None while onboarding is incomplete; a checking state is no problem.
  std::optional<PermissionKind> permissionProblemKind() const;
  std::optional<std::string> permissionProblemMessage() const;
  // Why the host is down although it was started: its start failed. None while
  // it runs, and while a permission problem, which comes first, is shown.
  std::optional<std::string> hostProblemMessage() const;
  // Why the host cannot start; a dry run does not need mouse and keyboard control.
  std::optional<std::string> hostStartBlockReason() const;
  PairingReadiness pairingReadiness() const;
  std::string pendingDeviceDeletionAlertTitle() const;

  PreferencesTab selectedPreferencesTab() const { return preferences_->selectedTab(); }
  void setSelectedPreferencesTab(PreferencesTab tab) { preferences_->setSelectedTab(tab); }

 private:
  void observeSettings();
  template <class Part>
  void forwardChanges(Part* part);
  // Refreshes the permissions, probes Local Network again when due (always with
  // `probeLocalNetwork`), then brings onboarding up to date and runs the start gate.
  void recheckPermissions(bool probeLocalNetwork = false);
  // Starts a Local Network verification when one is due; whether it did.
  bool verifyLocalNetworkIfNeeded(bool force);
  bool isDryRun() const { return settings_->isDryRun(); }
  // What the host waits for, and what gives it, while a permission needs the
  // user; none while none does (a check under way ends by itself).
  std::optional<std::string> hostWaitLine() const;

  std::optional<MainSidebarItem> selectedSidebarItem_ = MainSidebarItem::pairedDevices;
  bool isPairingCodeModalPresented_ = false;
  const std::shared_ptr<SettingsStore> settings_;
  const std::shared_ptr<TelemetryReporting> telemetry_;
  std::unique_ptr<PermissionCoordinator> permissions_;
  const std::shared_ptr<HostControlling> host_;
  std::unique_ptr<OnboardingModel> onboarding_;
  std::shared_ptr<HostLifecycleModel> lifecycle_;
  std::unique_ptr<DeviceListModel> devices_;
  std::unique_ptr<PreferencesModel> preferences_;
  // The last host name seen, so that assigning the same name again does nothing.
  std::string observedHostName_;
  // The user was sent to allow Local Network and no probe has confirmed it since:
  // every activation probes again.
  bool didRequestLocalNetworkSettings_ = false;
  // The last line said of what the host waits for, until the host starts.
  std::optional<std::string> saidHostWait_;
};

}  // namespace vemora
