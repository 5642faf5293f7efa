#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vemora::test {

// Connections waiting in the kernel for a listener on `port` to accept them: for
// a listening socket the kernel's table shows that queue's length as rx_queue.
inline std::size_t acceptQueueLength(std::uint16_t port) {
  char portSuffix[8];
  std::snprintf(portSuffix, sizeof portSuffix, ":%04X", port);
  for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      constexpr const char* listening = "0A";
      if (state == listening && local.ends_with(portSuffix)) {
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

}  // namespace vemora::test
