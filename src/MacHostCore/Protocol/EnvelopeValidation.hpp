#pragma once

#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// The message type that names the envelope's payload; unspecified without one.
Vemora_V1_MessageType payloadKind(const Vemora_V1_Envelope& envelope);

// The check every received envelope passes before the host acts on it: version 4
// and a msg_type that names the payload. Throws HostError::protocolViolation.
void validateEnvelope(const Vemora_V1_Envelope& envelope);

}  // namespace vemora
