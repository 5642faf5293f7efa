#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Support/WallClock.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"
#include "MacHostCore/PlatformInterfaces/HostAppInfo.hpp"
#include "MacHostCore/PlatformInterfaces/HostLockState.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// Builds every envelope the host sends. Each one carries version 4, its message
// type, a request id, the send time and flags 0 (the host never asks for an ack).
// Replies to a request (ack, app list, app icon, clipboard data) carry the
// request's id; every other builder here uses 0. Holds only the clock: safe to
// call from any thread.
//
// Host-side text (names, titles, clipboard text) is made valid UTF-8 here: the
// phone refuses a whole envelope that holds anything else.
class EnvelopeFactory {
 public:
  explicit EnvelopeFactory(WallClock clock = std::chrono::system_clock::now) : clock_(std::move(clock)) {}

  // The header alone; for replies that have no builder of their own.
  Vemora_V1_Envelope envelope(Vemora_V1_MessageType type, std::uint64_t requestID) const;

  Vemora_V1_Envelope ack(std::uint64_t requestID) const;
  Vemora_V1_Envelope hostGoodbye(Vemora_V1_HostGoodbyeReason reason) const;
  // `udpKey` and the UDP port are sent whether or not `supportsUdp` is set.
  Vemora_V1_Envelope hostHello(const HostIdentity& identity, const HostConfiguration& configuration,
                               const Bytes& udpKey, bool supportsUdp) const;
  Vemora_V1_Envelope hostState(HostLockState lockState, std::uint64_t version) const;
  Vemora_V1_Envelope mediaState(const HostMediaState& state, std::uint64_t version) const;
  Vemora_V1_Envelope appListResponse(const std::vector<HostAppInfo>& apps, std::uint64_t requestID) const;
  // The catalog push never carries icons.
  Vemora_V1_Envelope appCatalogState(const std::vector<HostAppInfo>& apps, std::uint64_t version) const;
  Vemora_V1_Envelope appIconResponse(const HostAppInfo& app, std::uint64_t requestID) const;
  // No text means an empty clipboard; an empty text is still a text.
  Vemora_V1_Envelope clipboardData(const std::optional<std::string>& text, std::uint64_t requestID) const;

  // Milliseconds since 1970 with the fraction dropped; 0 for a clock before 1970.
  static std::uint64_t timestampMilliseconds(std::chrono::system_clock::time_point time);

 private:
  WallClock clock_;
};

}  // namespace vemora
