#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "HostMenuApp/Support/DeviceDateFormatter.hpp"

namespace vemora {

class AppFormatters {
 public:
  // The time left of a pairing code: none, the whole seconds left (truncated
  // toward zero, so 0.9 s is nothing left) as minutes and seconds, or expired.
  static std::string relativeExpiry(std::optional<std::chrono::system_clock::time_point> expiresAt,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  // The dates of the device rows, in the user's locale and time zone; made once.
  static const DeviceDateFormatter& deviceDate();
};

}  // namespace vemora
