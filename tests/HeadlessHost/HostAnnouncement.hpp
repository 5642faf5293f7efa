#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "HeadlessHostProcess.hpp"
#include "support/TestPhone.hpp"

namespace vemora::test {

// What the headless host shows on standard output once it listens: the ports it
// bound and the pairing URL.
struct HostAnnouncement {
  std::string hostID;
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
  std::string pairingURL;
  PairingCode code;
};

// None when the host has not shown both within `timeout`.
inline std::optional<HostAnnouncement> waitForAnnouncement(HeadlessHostProcess& host,
                                                           std::chrono::milliseconds timeout) {
  using Stream = HeadlessHostProcess::Stream;
  auto startsWith = [](std::string prefix) {
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
  };
  auto listening = host.waitForLine(Stream::output, startsWith("Host "), 0, timeout);
  auto url = host.waitForLine(Stream::output, startsWith("vemora://pair?d="), 0, timeout);
  if (!listening || !url) return std::nullopt;
  char hostID[33] = {};
  unsigned tcpPort = 0;
  unsigned udpPort = 0;
  if (std::sscanf(listening->c_str(), "Host %32s listening on TCP port %u and UDP port %u.", hostID, &tcpPort,
                  &udpPort) != 3) {
    return std::nullopt;
  }
  return HostAnnouncement{hostID, static_cast<std::uint16_t>(tcpPort), static_cast<std::uint16_t>(udpPort), *url,
                          parsePairingURL(*url)};
}

}  // namespace vemora::test
