#pragma once

#include <string>

namespace vemora {

// The connected phone, as the runtime and the application see it.
struct HostActiveClient {
  std::string id;
  std::string clientDeviceName;
  std::string clientPlatform;
  std::string clientVersion;
  bool operator==(const HostActiveClient&) const = default;
};

}  // namespace vemora
