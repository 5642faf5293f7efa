#pragma once

#include <cstdint>
#include <string>

namespace vemora {

// The record a phone reads from the QR code: where the host is, which key it
// must present, and the one-time pairing token.
struct QrPairingPayload {
  static constexpr std::int64_t currentVersion = 3;

  std::int64_t v = currentVersion;
  std::string hostID;
  std::string hostName;
  std::string hostAddress;
  std::uint16_t hostPort = 0;
  // Lowercase hex of the SHA-256 of the host's DER SubjectPublicKeyInfo.
  std::string spkiSHA256;
  // The 32 token bytes in standard, padded Base64.
  std::string pairingToken;
  // Unix seconds, fraction dropped.
  std::int64_t expiresAt = 0;

  bool operator==(const QrPairingPayload&) const = default;

  // Compact JSON text with the keys the phone reads.
  std::string jsonText() const;

  // "vemora://pair?d=" followed by the JSON text in unpadded base64url. It carries
  // the token: it is shown to the user and never logged.
  std::string pairingURL() const;
};

}  // namespace vemora
