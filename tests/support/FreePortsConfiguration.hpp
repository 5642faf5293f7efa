#pragma once

#include <chrono>
#include <filesystem>

#include "MacHostCore/HostConfiguration.hpp"

namespace vemora::test {

// Any free ports, so that a test's host never meets another test's, nor a host
// running on the fixed ports on this machine.
inline void takeFreePorts(HostConfiguration& configuration) {
  configuration.tcpPort = 0;
  configuration.udpPort = 0;
}

// The host every test that starts a runtime uses: free ports, announced on
// loopback, its state in `stateDirectory`, and a pairing window that outlasts
// a slow run. Discovery stays as the configuration has it; a test on the real
// Avahi daemon turns it off unless discovery is what it tests.
inline HostConfiguration freePortsConfiguration(std::filesystem::path stateDirectory) {
  HostConfiguration configuration;
  takeFreePorts(configuration);
  configuration.stateDirectory = std::move(stateDirectory);
  configuration.hostName = "Test Host";
  configuration.advertiseAddress = "127.0.0.1";
  configuration.pairingWindowSeconds = std::chrono::seconds(300);
  return configuration;
}

}  // namespace vemora::test
