#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostInputTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostSystemAction.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// Wire enumerations to the host's own. An unspecified value (0) is refused as a
// protocol violation ("<subject> is unspecified."); a value the schema does not
// name as unsupported ("<subject> <n> is not supported.").
HostMouseButton mapButton(Vemora_V1_Button button);
HostButtonAction mapButtonAction(Vemora_V1_ButtonAction action);
HostKeyAction mapKeyAction(Vemora_V1_KeyAction action);
HostBrowserAction mapBrowserAction(Vemora_V1_BrowserAction action);
HostSystemAction mapSystemAction(Vemora_V1_SystemAction action);
// The level belongs to set-volume alone, so the whole command is mapped.
HostMediaAction mapMediaAction(const Vemora_V1_MediaCommand& command);

// The host's browser action back on the wire (the inverse of mapBrowserAction).
Vemora_V1_BrowserAction protoBrowserAction(HostBrowserAction action);

// An error envelope for the request `requestID`, without a detail.
Vemora_V1_Envelope errorReply(Vemora_V1_ErrorCode code, const std::string& message, std::uint64_t requestID,
                              const EnvelopeFactory& envelopes);

// The one error envelope that answers a command whose handling threw `error`.
// The code comes from the error where it says something specific, otherwise from
// the failed command's type; browser errors and app commands carry a detail.
Vemora_V1_Envelope errorEnvelope(std::exception_ptr error, std::uint64_t requestID, const Vemora_V1_Envelope& original,
                                 const EnvelopeFactory& envelopes);

}  // namespace vemora
