#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// A UUID compared by its 16 bytes, written in the canonical upper-case form.
struct UUID {
  // A fresh random (version 4) UUID. Throws HostError::operationFailed when the
  // random source fails.
  static UUID random();
  // The 36-character hyphenated form, hexadecimal digits of either case; nothing
  // for any other text.
  static std::optional<UUID> parse(std::string_view text);

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  std::string uuidString() const;

  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace vemora
