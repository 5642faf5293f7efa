#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "MacHostCore/Pairing/HostTrustedDevice.hpp"

namespace vemora {

// One row of the paired-devices list.
struct DeviceRowPresentation {
  HostTrustedDevice device;
  // The device is the active client and its pairing has not expired.
  bool isConnected = false;
  // Its pairing expired at or before the moment the rows were made for.
  bool isExpired = false;

  const std::string& id() const { return device.id; }
  friend bool operator==(const DeviceRowPresentation&, const DeviceRowPresentation&) = default;
};

// The paired devices split into the rows still paired and the expired ones, each
// group in the order of the list it was made from (the pairing store's order).
struct DeviceListPresentation {
  std::vector<DeviceRowPresentation> currentRows;
  std::vector<DeviceRowPresentation> expiredRows;

  // `activeClientID` is the connected phone's device id, none without one.
  static DeviceListPresentation make(const std::vector<HostTrustedDevice>& devices,
                                     const std::optional<std::string>& activeClientID,
                                     std::chrono::system_clock::time_point now);

  friend bool operator==(const DeviceListPresentation&, const DeviceListPresentation&) = default;
};

}  // namespace vemora
