#include "MacHostCore/Pairing/QrPairingPayload.hpp"

#include <nlohmann/json.hpp>

#include "Base/Bytes.hpp"
#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

namespace vemora {

std::string QrPairingPayload::jsonText() const {
  nlohmann::json record = {
      {"v", v},
      {"host_id", hostID},
      // The computer name is host text; the JSON writer refuses anything but UTF-8.
      {"host_name", validUtf8(hostName)},
      {"host_address", validUtf8(hostAddress)},
      {"host_port", hostPort},
      {"spki_sha256", spkiSHA256},
      {"pairing_token", pairingToken},
      {"expires_at", expiresAt},
  };
  return record.dump();
}

std::string QrPairingPayload::pairingURL() const {
  return "vemora://pair?d=" + base64URLEncodedUnpadded(bytesOf(jsonText()));
}

}  // namespace vemora
