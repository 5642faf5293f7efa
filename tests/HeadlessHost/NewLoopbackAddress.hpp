#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vemora::test {

// A loopback address never given before in this process, 127.64.0.1 onward
// (127.64.0.0/10, four million of them): far from the few that tests name
// themselves, which are all in 127.0.0.0/16, so that the host has never seen it.
inline std::string newLoopbackAddress() {
  static std::atomic<std::uint32_t> given{0};
  in_addr address{};
  address.s_addr = htonl((127u << 24 | 64u << 16) + ++given);
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &address, text, sizeof text);
}

}  // namespace vemora::test
