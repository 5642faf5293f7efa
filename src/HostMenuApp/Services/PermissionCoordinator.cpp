/*
 * Tracks and publishes two permission states. Accessibility is read from its client and, after a
 * prompt, polled by a timer until it is granted or the poll times out. Local Network counts as
 * allowed whenever it does not matter, and is otherwise confirmed by a probe run through its
 * client. Probe outcomes and discovery-service starts come from any thread and are posted to the
 * GUI thread, where a QPointer drops them if the coordinator is gone.
 */
#include "HostMenuApp/Services/PermissionCoordinator.hpp"

#include <QPointer>
#include <utility>

#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "MainActor/MainPost.hpp"

namespace vemora {

PermissionCoordinator::PermissionCoordinator(SettingsStore& settings,
                                             std::shared_ptr<AccessibilityPermissionClient> accessibilityClient,
                                             std::unique_ptr<LocalNetworkPermissionClient> localNetworkClient,
                                             std::chrono::nanoseconds accessibilityPollInterval,
                                             std::chrono::nanoseconds accessibilityPollTimeout, QObject* parent)
    : ObservableModel(parent),
      settings_(settings),
      accessibilityClient_(std::move(accessibilityClient)),
      localNetworkClient_(std::move(localNetworkClient)),
      accessibilityPollInterval_(accessibilityPollInterval),
      accessibilityPollTimeout_(accessibilityPollTimeout) {
  // The timer only paces the polls; pollAccessibility() checks the time-out against the clock.
  accessibilityPoll_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(accessibilityPollInterval_));
  connect(&accessibilityPoll_, &QTimer::timeout, this, &PermissionCoordinator::pollAccessibility);
  localNetworkClient_->watchDiscoveryService([self = QPointer<PermissionCoordinator>(this)] {
    detail::postToMain(detail::mainApplication(), [self] {
      if (self) Q_EMIT self->localNetworkConditionsChanged();
    });
  });
  // Cached so that settings changes leaving this answer unchanged emit nothing; since it is a
  // bool, any change is a flip.
  localNetworkMattered_ = localNetworkMatters();
  connect(&settings_, &SettingsStore::objectDidChange, this, [this] {
    if (localNetworkMatters() == localNetworkMattered_) return;
    localNetworkMattered_ = !localNetworkMattered_;
    Q_EMIT localNetworkConditionsChanged();
  });
  refresh();
}

void PermissionCoordinator::refresh() {
  if (accessibilityClient_->isTrusted()) {
    trustFound();
  } else {
    // A poll that runs goes on: it may still see the grant.
    publish(accessibility_, PermissionState::actionRequired);
  }
  if (!localNetworkMatters()) {
    setLocalNetwork(PermissionState::allowed);
  } else if (!settings_.localNetworkPromptCompleted()) {
    // Not yet asked: a remembered success is forgotten, so the first verification after the prompt
    // probes again.
    hasVerifiedLocalNetwork_ = false;
    setLocalNetwork(PermissionState::actionRequired);
  } else {
    // After the prompt, an unverified state shows as checking until verifyLocalNetworkIfNeeded()
    // runs a probe.
    setLocalNetwork(hasVerifiedLocalNetwork_ ? PermissionState::allowed : PermissionState::checking);
  }
}

std::optional<std::string> PermissionCoordinator::accessibilityGuidance() const {
  // An error text from a request takes precedence over the client's guidance until trustFound()
  // clears it.
  if (accessibilityErrorMessage_) return accessibilityErrorMessage_;
  return accessibilityClient_->guidance();
}

bool PermissionCoordinator::localNetworkMatters() const {
  // Example: a client guarding discovery only, with mDNS off, gives false; any other client always
  // gives true.
  return !localNetworkClient_->guardsDiscoveryOnly() || settings_.enableMdns();
}

void PermissionCoordinator::setLocalNetwork(PermissionState state) {
  publish(localNetwork_, state);
  // Only allowed clears the guidance published after a failed request.
  if (state == PermissionState::allowed) publish(localNetworkErrorMessage_, std::nullopt);
}

bool PermissionCoordinator::prepareLocalNetworkVerification(bool force) {
  if (!localNetworkMatters()) {
    // Nothing to probe: it counts as allowed, whatever the last probe found.
    setLocalNetwork(PermissionState::allowed);
    return false;
  }
  // Without force, a probe runs only after the prompt was completed and while no success is
  // remembered.
  if (!force && (!settings_.localNetworkPromptCompleted() || hasVerifiedLocalNetwork_)) return false;
  hasVerifiedLocalNetwork_ = false;
  setLocalNetwork(PermissionState::checking);
  return true;
}

void PermissionCoordinator::verifyLocalNetworkIfNeeded(bool force, std::function<void(bool)> done) {
  if (!prepareLocalNetworkVerification(force)) {
    // No probe ran, so done gets the current state; a remembered success reports true.
    if (done) done(localNetwork_ == PermissionState::allowed);
    return;
  }
  QPointer<PermissionCoordinator> self(this);
  localNetworkClient_->requestProbe([self, done = std::move(done)](bool works) mutable {
    detail::postToMain(detail::mainApplication(), [self, done = std::move(done), works] {
      if (self) self->probeFinished(works, done);
    });
  });
}

void PermissionCoordinator::probeFinished(bool works, const std::function<void(bool)>& done) {
  hasVerifiedLocalNetwork_ = works;
  // Only a working probe records the prompt as completed here; a failure leaves the setting as it
  // was.
  if (works) settings_.setLocalNetworkPromptCompleted(true);
  // Discovery switched off meanwhile leaves nothing for the outcome to decide.
  const bool allowed = works || !localNetworkMatters();
  setLocalNetwork(allowed ? PermissionState::allowed : PermissionState::actionRequired);
  if (done) done(allowed);
}

void PermissionCoordinator::request(PermissionKind kind, std::function<void()> done) {
  switch (kind) {
    case PermissionKind::localNetwork:
      // Returns early: done runs from the probe's callback, once the outcome is known.
      requestLocalNetwork(std::move(done));
      return;
    case PermissionKind::accessibility:
      requestAccessibility();
      break;
  }
  if (done) done();
}

void PermissionCoordinator::requestLocalNetwork(std::function<void()> done) {
  // The user has been asked, whatever the probe finds: from now on every run
  // verifies Local Network by itself.
  settings_.setLocalNetworkPromptCompleted(true);
  verifyLocalNetworkIfNeeded(true, [this, done = std::move(done)](bool allowed) {
    if (!allowed) {
      localNetworkClient_->openSettings();
      // On failure, the desktop's settings are opened and the client's guidance is published
      // beside the permission.
      publish(localNetworkErrorMessage_, localNetworkClient_->guidance());
    }
    if (done) done();
  });
}

void PermissionCoordinator::requestAccessibility() {
  publish(accessibility_, PermissionState::checking);
  accessibilityClient_->requestPrompt();
  // Granted at once ends the request; guidance ends it with that text shown and no polling;
  // otherwise polling waits for the grant.
  if (accessibilityClient_->isTrusted()) {
    trustFound();
  } else if (std::optional<std::string> guidance = accessibilityClient_->guidance()) {
    stopAccessibilityPolling();
    publish(accessibility_, PermissionState::actionRequired);
    publish(accessibilityErrorMessage_, std::move(guidance));
  } else {
    startAccessibilityPolling();
  }
}

void PermissionCoordinator::trustFound() {
  publish(accessibility_, PermissionState::allowed);
  publish(accessibilityErrorMessage_, std::nullopt);
  stopAccessibilityPolling();
}

void PermissionCoordinator::startAccessibilityPolling() {
  // Restarts the time-out from now, so a repeated request polls for the full time-out.
  stopAccessibilityPolling();
  publish(accessibility_, PermissionState::checking);
  accessibilityPollStart_ = clock_.nowNanoseconds();
  accessibilityPoll_.start();
  pollAccessibility();
}

void PermissionCoordinator::pollAccessibility() {
  if (accessibilityClient_->isTrusted()) {
    trustFound();
  } else if (clock_.nowNanoseconds() - accessibilityPollStart_ >=
             static_cast<std::uint64_t>(accessibilityPollTimeout_.count())) {
    // No error text: the screen goes back to asking.
    stopAccessibilityPolling();
    // Example: with a one-second interval and a ten-second time-out, about ten polls run before
    // the state returns to actionRequired.
    publish(accessibility_, PermissionState::actionRequired);
  }
}

}  // namespace vemora
