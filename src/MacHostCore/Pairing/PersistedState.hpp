#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Base/HostError.hpp"

namespace vemora {

// One trusted device as the trusted-device file stores it; its id is its key in
// PersistedState::trustedDevices. Times are Unix milliseconds.
struct TrustedDevice {
  std::string clientDeviceName;
  std::string clientPlatform;
  std::string clientVersion;
  // Lowercase hex of the SHA-256 of the current session token; the token itself
  // is never stored.
  std::string sessionTokenHashHex;
  std::uint64_t createdAtUnixMs = 0;
  std::uint64_t lastSeenAtUnixMs = 0;
  std::uint64_t expiresAtUnixMs = 0;
  // Lowercase hex of the SHA-256 of the token the current one replaced, kept until
  // the phone shows that it received the current one; none after pairing.
  std::optional<std::string> previousSessionTokenHashHex;

  bool operator==(const TrustedDevice&) const = default;
};

// The content of "trusted-devices.json".
struct PersistedState {
  // A version read from a file is written back as it was.
  std::int64_t version = 1;
  std::map<std::string, TrustedDevice> trustedDevices;

  bool operator==(const PersistedState&) const = default;

  // Compact JSON.
  std::string encode() const;

  // Reads our own file strictly: every key present with its exact JSON type, or a
  // HostError (invalidFile) that names `source` and the offending key (never a
  // value).
  static PersistedState decode(std::string_view json, const std::filesystem::path& source);

  // The error for the file `source` that is not as we write it, with `problem`
  // (a sentence) and what the user can do: the host never replaces it itself.
  static HostError invalidFile(const std::filesystem::path& source, const std::string& problem);
};

}  // namespace vemora
