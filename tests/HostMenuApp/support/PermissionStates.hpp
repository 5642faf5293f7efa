#pragma once

#include <QCoreApplication>
#include <stdexcept>

#include "HostMenuApp/Services/PermissionCoordinator.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/support/FakePermissionClients.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"

namespace vemora::test {

inline constexpr PermissionState checking = PermissionState::checking;
inline constexpr PermissionState allowed = PermissionState::allowed;
inline constexpr PermissionState actionRequired = PermissionState::actionRequired;

// Brings a coordinator over the fake clients to the wanted states the way the
// application would get there: Local Network through the stored prompt flag and
// a probe, Accessibility through the client's trust and, for checking, a request
// whose poll goes on (the coordinator's poll interval must be long for that).
inline void setPermissionStates(PermissionCoordinator& coordinator, SettingsStore& settings,
                                FakeAccessibilityPermissionClient& accessibilityClient,
                                FakeLocalNetworkPermissionClient& localNetworkClient, PermissionState accessibility,
                                PermissionState localNetwork) {
  settings.setLocalNetworkPromptCompleted(localNetwork != PermissionState::actionRequired);
  if (localNetwork == PermissionState::allowed) {
    bool done = false;
    coordinator.verifyLocalNetworkIfNeeded(true, [&](bool) { done = true; });
    if (!localNetworkClient.finishProbe(true) || !processEventsUntil([&] { return done; })) {
      throw std::runtime_error("the probe did not finish");
    }
  }
  accessibilityClient.trusted = accessibility == PermissionState::allowed;
  coordinator.refresh();
  if (accessibility == PermissionState::checking) coordinator.request(PermissionKind::accessibility);
  if (coordinator.accessibility() != accessibility || coordinator.localNetwork() != localNetwork) {
    throw std::runtime_error("the permission states could not be set");
  }
}

}  // namespace vemora::test
