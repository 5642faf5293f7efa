/*
 * Sorts each device into the current or expired rows in one pass, keeping the list's order.
 */
#include "HostMenuApp/ViewModels/DeviceListPresentation.hpp"

namespace vemora {

DeviceListPresentation DeviceListPresentation::make(const std::vector<HostTrustedDevice>& devices,
                                                    const std::optional<std::string>& activeClientID,
                                                    std::chrono::system_clock::time_point now) {
  DeviceListPresentation presentation;
  for (const HostTrustedDevice& device : devices) {
    // A pairing that ends exactly at `now` counts as expired, and an expired row is never
    // connected, even when its id is the active client's.
    const bool isExpired = device.expiresAt <= now;
    const bool isConnected = !isExpired && activeClientID == device.id;
    (isExpired ? presentation.expiredRows : presentation.currentRows).push_back({device, isConnected, isExpired});
  }
  return presentation;
}

}  // namespace vemora
