#pragma once

#include <cstdint>

#include "Base/Bytes.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"

namespace vemora {

// What a successful pairing or resume hands back: the device and the new session
// token, which exists only here and on its way to the phone.
struct HostSessionGrant {
  HostTrustedDevice trustedDevice;
  Bytes sessionToken;
  std::uint32_t ttlSeconds = 0;

  bool operator==(const HostSessionGrant&) const = default;
};

}  // namespace vemora
