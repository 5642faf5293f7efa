#include "MacHostCore/Protocol/EnvelopeValidation.hpp"

#include <string>

#include "Base/HostError.hpp"

namespace vemora {

// Each payload field's number equals the value of the message type that names it.
Vemora_V1_MessageType payloadKind(const Vemora_V1_Envelope& envelope) {
  return static_cast<Vemora_V1_MessageType>(envelope.payload_case());
}

void validateEnvelope(const Vemora_V1_Envelope& envelope) {
  if (envelope.version() != kProtocolVersion) {
    throw HostError::protocolViolation("Unsupported protocol version " + std::to_string(envelope.version()) + ".");
  }
  if (static_cast<int>(envelope.msg_type()) != static_cast<int>(payloadKind(envelope))) {
    throw HostError::protocolViolation("Envelope msg_type did not match payload.");
  }
}

}  // namespace vemora
