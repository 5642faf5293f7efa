#pragma once

#include <chrono>
#include <string>

namespace vemora {

// An open pairing window. qrPayload is the pairing URL: it carries the one-time
// token, so it is shown to the user and nowhere else.
struct ActivePairingWindow {
  std::string qrPayload;
  std::chrono::system_clock::time_point expiresAt;

  bool operator==(const ActivePairingWindow&) const = default;
};

}  // namespace vemora
