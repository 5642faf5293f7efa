#pragma once

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Async/MonotonicClock.hpp"
#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Models/PermissionState.hpp"
#include "HostMenuApp/Services/AccessibilityPermissionClient.hpp"
#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"
#include "HostMenuApp/Support/ObservableModel.hpp"

namespace vemora {

class SettingsStore;

// The application's view of the two permissions the host needs, published to the
// views, and the user's requests for them.
//
// Local Network is never read from the desktop: it is derived from the stored
// "localNetworkPromptCompleted" and confirmed once per run by a probe, so each run
// probes again before it counts as allowed. Where it guards discovery alone, it
// counts as allowed while discovery is off, and nothing is probed. Accessibility
// is read from its client at every refresh; after a request that did not grant it
// at once, it is polled until it is granted or the poll times out, unless the
// client says what is missing instead (nothing would grant it meanwhile).
//
// Used on the GUI thread; the outcome of a probe arrives there through the event
// loop.
class PermissionCoordinator : public ObservableModel {
  Q_OBJECT

 public:
  // Reads both states once. `settings` must outlive the coordinator.
  PermissionCoordinator(SettingsStore& settings, std::shared_ptr<AccessibilityPermissionClient> accessibilityClient,
                        std::unique_ptr<LocalNetworkPermissionClient> localNetworkClient,
                        std::chrono::nanoseconds accessibilityPollInterval,
                        std::chrono::nanoseconds accessibilityPollTimeout, QObject* parent = nullptr);
  // A probe still running is let go: its outcome is dropped.
  ~PermissionCoordinator() override = default;

  PermissionState accessibility() const { return accessibility_; }
  PermissionState localNetwork() const { return localNetwork_; }
  // What is missing and what fixes it, shown beside each permission when
  // present: set by a request that did not grant it, where the desktop offers no
  // place of its own to send the user, and cleared whenever it is found allowed.
  const std::optional<std::string>& accessibilityErrorMessage() const { return accessibilityErrorMessage_; }
  const std::optional<std::string>& localNetworkErrorMessage() const { return localNetworkErrorMessage_; }
  // What is missing for mouse-and-keyboard control and what fixes it: the
  // error text, else, where the desktop has nothing to grant it (no XTEST),
  // what its client says, before any request; none where a grant would do.
  std::optional<std::string> accessibilityGuidance() const;

  void refresh();

  // Whether a Local Network probe is due (always when forced; otherwise once the
  // prompt flag is stored and until a probe in this run succeeded); when it is,
  // Local Network becomes checking.
  bool prepareLocalNetworkVerification(bool force);

  // Probes when due, then calls `done` with whether Local Network is allowed: at
  // once when nothing is probed, else from the event loop once the probe ends.
  void verifyLocalNetworkIfNeeded(bool force, std::function<void(bool allowed)> done = {});

  // The user asked for `kind`. `done` is called once the request has run its
  // course (for Local Network after its probe; for Accessibility at once, while a
  // poll may go on).
  void request(PermissionKind kind, std::function<void()> done = {});

 Q_SIGNALS:
  // Local Network may have changed outside a check: the desktop's discovery
  // service has started, or discovery was switched so that the permission now
  // matters or no longer does. Worth checking again. Only where Local Network
  // guards discovery alone, whose check asks the user nothing.
  void localNetworkConditionsChanged();

 private:
  // Whether Local Network decides anything now.
  bool localNetworkMatters() const;
  void setLocalNetwork(PermissionState state);
  void requestLocalNetwork(std::function<void()> done);
  void requestAccessibility();
  void probeFinished(bool works, const std::function<void(bool)>& done);
  // Accessibility is allowed: clears the error text and ends the poll.
  void trustFound();
  // Checks at once, then after every interval, until trust is found or the
  // time-out has passed.
  void startAccessibilityPolling();
  void pollAccessibility();
  void stopAccessibilityPolling() { accessibilityPoll_.stop(); }

  PermissionState accessibility_ = PermissionState::checking;
  PermissionState localNetwork_ = PermissionState::checking;
  std::optional<std::string> accessibilityErrorMessage_;
  std::optional<std::string> localNetworkErrorMessage_;

  SettingsStore& settings_;
  std::shared_ptr<AccessibilityPermissionClient> accessibilityClient_;
  std::unique_ptr<LocalNetworkPermissionClient> localNetworkClient_;
  const std::chrono::nanoseconds accessibilityPollInterval_;
  const std::chrono::nanoseconds accessibilityPollTimeout_;
  // Runs while polling; stopped with the coordinator.
  QTimer accessibilityPoll_;
  SystemMonotonicClock clock_;
  std::uint64_t accessibilityPollStart_ = 0;
  bool hasVerifiedLocalNetwork_ = false;
  bool localNetworkMattered_ = true;
};

}  // namespace vemora
