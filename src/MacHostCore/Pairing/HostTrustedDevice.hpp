#pragma once

#include <chrono>
#include <string>

namespace vemora {

// A paired phone as callers of the pairing store see it.
struct HostTrustedDevice {
  std::string id;
  std::string clientDeviceName;
  std::string clientPlatform;
  std::string clientVersion;
  std::chrono::system_clock::time_point createdAt;
  std::chrono::system_clock::time_point lastSeenAt;
  std::chrono::system_clock::time_point expiresAt;

  bool operator==(const HostTrustedDevice&) const = default;
};

}  // namespace vemora
