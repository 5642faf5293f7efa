/*
 * Builds the root model. When the caller gives no permission clients or file viewer, it picks
 * them, then creates the permission coordinator, onboarding, lifecycle, device list and
 * preferences models and forwards each part's change signals as its own. Window appearance,
 * activation, permission requests and finished Local Network verifications each end in
 * ensureHostRunningWhenAllowed. That gate starts the host only when onboarding counts as done and
 * both permissions are allowed. Otherwise it reports the blocking reason and logs a changed wait
 * line. Asynchronous callbacks capture a QPointer, so they do nothing once the model has been
 * destroyed.
 */
#include "HostMenuApp/ViewModels/AppModel.hpp"

#include <QPointer>
#include <utility>

#include "Base/Support/ConsoleLines.hpp"
#include "HostMenuApp/Services/GrantedAccessibilityPermissionClient.hpp"
#include "HostMenuApp/Services/GrantedLocalNetworkPermissionClient.hpp"
#include "HostMenuApp/Services/linux/AvahiLocalNetworkPermissionClient.hpp"
#include "HostMenuApp/Services/linux/FileManager1Viewer.hpp"
#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"
#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

namespace {

// The text is looked up on the first call only, in the language of the bundle in use then.
const std::string& accessibilityRequiredMessage() {
  static const std::string text = L10n::string("permission_mouse_keyboard_blocked_body");
  return text;
}

const std::string& localNetworkRequiredMessage() {
  static const std::string text = L10n::string("permission_nearby_devices_blocked_body");
  return text;
}

}  // namespace

AppModel::AppModel(std::shared_ptr<SettingsStore> settings,
                   std::shared_ptr<AccessibilityPermissionClient> accessibilityClient,
                   std::unique_ptr<LocalNetworkPermissionClient> localNetworkClient,
                   std::shared_ptr<LoginItemManaging> loginItems, std::shared_ptr<HostControlling> host,
                   std::chrono::nanoseconds hostConfigurationDebounce, std::shared_ptr<TelemetryReporting> telemetry,
                   std::shared_ptr<FileViewer> fileViewer, QObject* parent)
    : ObservableModel(parent),
      settings_(std::move(settings)),
      telemetry_(std::move(telemetry)),
      host_(std::move(host)) {
  // The prompt flag is set before the coordinator is built from the settings. Clients passed in by
  // the caller are kept in both branches.
  if (settings_->usesUITestPermissions()) {
    if (!accessibilityClient) accessibilityClient = std::make_shared<GrantedAccessibilityPermissionClient>();
    if (!localNetworkClient) localNetworkClient = std::make_unique<GrantedLocalNetworkPermissionClient>();
    settings_->setLocalNetworkPromptCompleted(true);
  } else {
    if (!accessibilityClient) accessibilityClient = std::make_shared<X11AccessibilityPermissionClient>();
    if (!localNetworkClient) localNetworkClient = std::make_unique<AvahiLocalNetworkPermissionClient>();
  }
  // The coordinator must exist before onboarding, preferences and observeSettings, which use or
  // connect to it.
  permissions_ =
      std::make_unique<PermissionCoordinator>(*settings_, std::move(accessibilityClient), std::move(localNetworkClient),
                                              accessibilityPollInterval, accessibilityPollTimeout);
  onboarding_ = std::make_unique<OnboardingModel>(*telemetry_);
  // The debounce given here spaces start attempts after host-name edits. The lifecycle model is
  // held as a shared_ptr, unlike the parts around it.
  lifecycle_ = HostLifecycleModel::create(host_, settings_, hostConfigurationDebounce);
  devices_ = std::make_unique<DeviceListModel>();
  if (!fileViewer) fileViewer = std::make_shared<FileManager1Viewer>();
  preferences_ = std::make_unique<PreferencesModel>(*settings_, std::move(loginItems), std::move(fileViewer));
  // Subscriptions come last, once every part they connect to exists.
  observeSettings();
}

AppModel::~AppModel() = default;

template <class Part>
void AppModel::forwardChanges(Part* part) {
  connect(part, &Part::objectWillChange, this, &AppModel::objectWillChange);
  connect(part, &Part::objectDidChange, this, &AppModel::objectDidChange);
}

void AppModel::observeSettings() {
  forwardChanges(settings_.get());
  // A new computer name reaches the host through one start attempt after the
  // debounce, however many edits it took; the same name again changes nothing.
  observedHostName_ = settings_->hostName();
  // Only a name different from the last one seen schedules a refresh. For example, assigning
  // "Desk" twice schedules once. A callback that fires after this model is gone is dropped by the
  // QPointer check.
  connect(settings_.get(), &SettingsStore::hostNameAssigned, this, [this](const std::string& name) {
    if (name == observedHostName_) return;
    observedHostName_ = name;
    lifecycle_->scheduleConfigurationRefresh([self = QPointer<AppModel>(this)] {
      if (self) self->ensureHostRunningWhenAllowed();
    });
  });
  // The discovery service starting, or the discovery switch deciding whether
  // Local Network matters at all, is acted on at once, without waiting for the
  // user: the host may now start. Only a check that asks the user nothing is
  // announced so, and it runs even where the user has not asked for one yet (the
  // onboarding step that still needs setup would otherwise stay so).
  connect(permissions_.get(), &PermissionCoordinator::localNetworkConditionsChanged, this,
          [this] { recheckPermissions(true); });
  forwardChanges(onboarding_.get());
  forwardChanges(devices_.get());
  forwardChanges(preferences_.get());
  forwardChanges(permissions_.get());
  // host_ is forwarded too, so changes in host status reach the root's observers like any part's.
  forwardChanges(host_.get());
}

void AppModel::appDidAppear() {
  // Permissions are refreshed first, so onboarding, the probe and the start gate all read the
  // current states. The probe here is not forced.
  permissions_->refresh();
  preferences_->readOpenAtLogin();
  lifecycle_->startStatusRefreshLoop();
  onboarding_->updateForCurrentPermissions(*settings_, *permissions_);
  verifyLocalNetworkIfNeeded(false);
  ensureHostRunningWhenAllowed();
}

void AppModel::appBecameActive() { recheckPermissions(); }

void AppModel::recheckPermissions(bool probeLocalNetwork) {
  permissions_->refresh();
  // While the prompt flag is stored, every activation probes again.
  const bool force = probeLocalNetwork || settings_->localNetworkPromptCompleted() || didRequestLocalNetworkSettings_ ||
                     (settings_->hasCompletedOnboarding() && permissions_->localNetwork() != PermissionState::allowed);
  // Example: an onboarded user whose Local Network is still checking forces a probe on every
  // activation, because any state other than allowed qualifies.
  verifyLocalNetworkIfNeeded(force);
  // Onboarding and the gate run at once on the states just refreshed. A probe that was started
  // runs them again when it finishes.
  onboarding_->updateForCurrentPermissions(*settings_, *permissions_);
  ensureHostRunningWhenAllowed();
}

bool AppModel::verifyLocalNetworkIfNeeded(bool force) {
  // When the coordinator reports that no probe is due, nothing starts and false is returned.
  if (!permissions_->prepareLocalNetworkVerification(force)) return false;
  // A later verification does not stop this one: both finish their steps.
  permissions_->verifyLocalNetworkIfNeeded(force, [self = QPointer<AppModel>(this)](bool) {
    if (!self) return;
    // A probe that finds Local Network allowed clears the request flag, so later activations stop
    // forcing probes for that reason.
    if (self->permissions_->localNetwork() == PermissionState::allowed) self->didRequestLocalNetworkSettings_ = false;
    self->onboarding_->updateForCurrentPermissions(*self->settings_, *self->permissions_);
    self->ensureHostRunningWhenAllowed();
  });
  return true;
}

void AppModel::ensureHostRunningWhenAllowed() {
  // Skipping onboarding by launch option opens the gate and allows the wait line, but not the
  // error report below.
  const bool onboarded =
      settings_->options().flag(launch_option::skipOnboarding) || settings_->hasCompletedOnboarding();
  // A dry run does not relax the gate, only the reason shown.
  if (onboarded && permissions_->accessibility() == PermissionState::allowed &&
      permissions_->localNetwork() == PermissionState::allowed) {
    // Forgetting the last wait line lets it be printed again if the host ever waits for the same
    // thing later.
    saidHostWait_.reset();
    startHost();
    return;
  }
  // Skipping onboarding does not count here: a first run is not told off.
  if (settings_->hasCompletedOnboarding()) {
    // The reason is reported on every blocked pass, not only when it changes, unlike the wait line
    // below.
    if (std::optional<std::string> reason = hostStartBlockReason()) host_->reportError(*reason);
  }
  // Without onboarding's screens nothing else would say why nothing listens.
  std::optional<std::string> wait = onboarded ? hostWaitLine() : std::nullopt;
  // A pass with no wait line, such as during a check, keeps the remembered line. For example,
  // actionRequired, then checking, then actionRequired again prints the line once.
  if (wait && wait != saidHostWait_) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error, *wait);
    saidHostWait_ = std::move(wait);
  }
  // Only blocked passes reach this refresh; the allowed path returns right after starting the
  // host.
  lifecycle_->refreshStatus();
}

std::optional<std::string> AppModel::hostWaitLine() const {
  // Accessibility is named before Local Network. Only actionRequired gives a line, so a state
  // still checking gives none.
  if (permissions_->accessibility() == PermissionState::actionRequired) {
    // Where nothing can grant it (an X server without XTEST), the line says
    // what is missing instead of where to allow it.
    return "The host waits for the mouse-and-keyboard permission: " +
           permissions_->accessibilityGuidance().value_or("allow it under Settings, Permissions.");
  }
  if (permissions_->localNetwork() == PermissionState::actionRequired) {
    return "The host waits for the nearby-devices permission: " +
           permissions_->localNetworkErrorMessage().value_or(
               "allow it under Settings, Permissions (the Avahi daemon must be running), or turn automatic "
               "discovery off under Settings, Network.");
  }
  return std::nullopt;
}

void AppModel::startHost() { lifecycle_->startHost(); }

std::optional<std::string> AppModel::hostStartBlockReason() const {
  // Outside a dry run accessibility is checked first. In a dry run only Local Network can block,
  // so a dry run with Local Network allowed gives none.
  if (!isDryRun() && permissions_->accessibility() != PermissionState::allowed) return accessibilityRequiredMessage();
  if (permissions_->localNetwork() == PermissionState::allowed) return std::nullopt;
  return localNetworkRequiredMessage();
}

PairingReadiness AppModel::pairingReadiness() const {
  // Same order as hostStartBlockReason, but a checking state yields checking instead of passing.
  // Pairing therefore waits for both checks to settle.
  if (!isDryRun()) {
    switch (permissions_->accessibility()) {
      case PermissionState::checking:
        return PairingReadiness::checking();
      case PermissionState::actionRequired:
        return PairingReadiness::blocked(accessibilityRequiredMessage());
      case PermissionState::allowed:
        break;
    }
  }
  switch (permissions_->localNetwork()) {
    case PermissionState::checking:
      return PairingReadiness::checking();
    case PermissionState::actionRequired:
      return PairingReadiness::blocked(localNetworkRequiredMessage());
    case PermissionState::allowed:
      break;
  }
  return PairingReadiness::ready();
}

bool AppModel::refreshPairingCode() {
  const PairingReadiness readiness = pairingReadiness();
  // Ready asks the lifecycle model for a code. Checking declines silently, so the caller can try
  // again. Blocked reports the message and, during onboarding, moves to the first missing
  // permission's step.
  switch (readiness.state) {
    case PairingReadiness::State::ready:
      lifecycle_->refreshPairingCode();
      return true;
    case PairingReadiness::State::checking:
      return false;
    case PairingReadiness::State::blocked:
      host_->reportError(readiness.message);
      onboarding_->moveToFirstMissingPermissionStepIfOnboarding(*settings_, *permissions_);
      return false;
  }
  return false;
}

bool AppModel::finishOnboardingAndStartPairing() {
  // Both permissions are required here even in a dry run. When one is missing, onboarding is only
  // brought up to date and nothing is recorded.
  if (permissions_->accessibility() != PermissionState::allowed ||
      permissions_->localNetwork() != PermissionState::allowed) {
    onboarding_->updateForCurrentPermissions(*settings_, *permissions_);
    return false;
  }
  // The event is recorded and the completion stored before a code is requested, so
  // permissionProblemKind and the gate already treat onboarding as complete.
  telemetry_->record(TelemetryEvent::onboardingCompleted());
  settings_->setHasCompletedOnboarding(true);
  setSelectedSidebarItem(MainSidebarItem::pairedDevices);
  // With both permissions allowed, pairingReadiness is ready, so a code is requested and the sheet
  // opens.
  const bool requested = refreshPairingCode();
  setPairingCodeModalPresented(requested);
  return requested;
}

void AppModel::continueOnboarding() {
  // Onboarding decides which permission, if any, its button asks for and calls back with it.
  onboarding_->continueOnboarding(*permissions_, [self = QPointer<AppModel>(this)](PermissionKind kind) {
    if (self) self->requestPermission(kind);
  });
}

void AppModel::requestPermission(PermissionKind kind) {
  // Set before the request, so activations during the request already force Local Network probes.
  // It is cleared only once Local Network is allowed.
  if (kind == PermissionKind::localNetwork) didRequestLocalNetworkSettings_ = true;
  permissions_->request(kind, [self = QPointer<AppModel>(this), kind] {
    if (!self) return;
    if (kind == PermissionKind::localNetwork && self->permissions_->localNetwork() == PermissionState::allowed) {
      self->didRequestLocalNetworkSettings_ = false;
    }
    self->onboarding_->updateForCurrentPermissions(*self->settings_, *self->permissions_);
    self->ensureHostRunningWhenAllowed();
  });
}

void AppModel::preparePermissionReview() {
  // The tab is selected whatever the problem. A Local Network problem also sets both probe
  // triggers, so the next activation forces a probe.
  preferences_->setSelectedTab(PreferencesTab::permissions);
  if (permissionProblemKind() == PermissionKind::localNetwork) {
    didRequestLocalNetworkSettings_ = true;
    settings_->setLocalNetworkPromptCompleted(true);
  }
}

std::optional<PermissionKind> AppModel::permissionProblemKind() const {
  // Accessibility comes before Local Network, and a state still checking is not a problem.
  if (!settings_->hasCompletedOnboarding()) return std::nullopt;
  if (permissions_->accessibility() == PermissionState::actionRequired) return PermissionKind::accessibility;
  if (permissions_->localNetwork() == PermissionState::actionRequired) return PermissionKind::localNetwork;
  return std::nullopt;
}

std::optional<std::string> AppModel::permissionProblemMessage() const {
  std::optional<PermissionKind> kind = permissionProblemKind();
  if (!kind) return std::nullopt;
  return L10n::string(*kind == PermissionKind::accessibility ? "permission_mouse_keyboard_banner"
                                                             : "permission_nearby_devices_banner");
}

std::optional<std::string> AppModel::hostProblemMessage() const {
  // A permission problem hides this banner, and a running host has none. Otherwise only a recorded
  // start failure gives text, set in the localized banner format.
  if (permissionProblemKind() || host_->status().isRunning) return std::nullopt;
  std::optional<std::string> reason = host_->startFailure();
  if (!reason) return std::nullopt;
  return L10n::format(l10n_format::hostNotRunningBanner, *reason);
}

std::string AppModel::pendingDeviceDeletionAlertTitle() const {
  // With a pending deletion the title names its device; without one a generic title is used.
  if (const auto& pending = devices_->pendingDeviceDeletion()) {
    return L10n::format(l10n_format::removeDeviceNameTitle, pending->clientDeviceName);
  }
  return L10n::string("remove_paired_device_title");
}

}  // namespace vemora
