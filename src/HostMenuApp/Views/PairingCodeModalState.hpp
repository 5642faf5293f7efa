#pragma once

#include <optional>
#include <string>

#include "MacHostCore/Session/HostActiveClient.hpp"

namespace vemora {

// What the open pairing-code sheet remembers: the last pairing payload it has
// seen. It is replaced at every new payload and never cleared while the sheet
// lives. A sheet that has shown a code closes when the code goes away or a phone
// becomes the active client; one still waiting for its first code does not.
struct PairingCodeModalState {
  std::optional<std::string> observedPayload;

  bool shouldCloseForActiveClient(const std::optional<HostActiveClient>& activeClient) const {
    return observedPayload.has_value() && activeClient.has_value();
  }

  friend bool operator==(const PairingCodeModalState&, const PairingCodeModalState&) = default;
};

}  // namespace vemora
