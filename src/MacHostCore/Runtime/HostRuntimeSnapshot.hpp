#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "MacHostCore/Session/HostActiveClient.hpp"

namespace vemora {

// What starting the runtime or refreshing the pairing code returns.
struct HostRuntimeSnapshot {
  std::string hostID;
  // The pairing URL: it carries the one-time token, so it is shown to the user
  // (as the QR code) and written nowhere else.
  std::string qrPayload;
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
  std::chrono::system_clock::time_point pairingExpiresAt;
  std::optional<std::string> recordingLogPath;
};

// What the application polls.
struct HostRuntimeStatus {
  bool isRunning = false;
  std::optional<std::string> hostID;
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
  std::optional<std::string> qrPayload;
  std::optional<std::chrono::system_clock::time_point> pairingExpiresAt;
  // 1 while a phone is the active client, else 0.
  std::int64_t activeConnectionCount = 0;
  std::optional<HostActiveClient> activeClient;
  bool operator==(const HostRuntimeStatus&) const = default;
};

}  // namespace vemora
