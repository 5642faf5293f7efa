#pragma once

#include <string>

#include "MacHostCore/Pairing/HostTrustedDevice.hpp"

namespace vemora {

// A removal that waits for the user's confirmation.
struct PendingDeviceDeletion {
  std::string id;
  // The name the confirmation shows.
  std::string clientDeviceName;

  // The device's name trimmed of white space and line breaks at both ends; a
  // fixed "this device" when nothing is left.
  static PendingDeviceDeletion forDevice(const HostTrustedDevice& device);

  friend bool operator==(const PendingDeviceDeletion&, const PendingDeviceDeletion&) = default;
};

}  // namespace vemora
