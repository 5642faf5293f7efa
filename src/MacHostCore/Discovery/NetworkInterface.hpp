#pragma once

#include <optional>
#include <span>
#include <string>

namespace vemora {

// One entry of the system's interface-address list, as far as choosing the
// advertised address needs it.
struct NetworkInterfaceAddress {
  std::string name;
  bool isUp = false;
  bool isLoopback = false;
  // The address in dotted form when the entry is IPv4 and converted; else none.
  std::optional<std::string> ipv4Address;
};

// The address a phone on the local network reaches this machine at.
class NetworkInterface {
 public:
  // The dotted IPv4 address of the preferred interface that is up and not
  // loopback; none when the list cannot be read or holds no such interface.
  // Reads the interface list afresh on every call.
  static std::optional<std::string> primaryIPv4Address();

  // The choice itself: wired Ethernet under its two naming schemes first ("en..."
  // as systemd names it, then the kernel's "eth..."), then wireless ("wl..."),
  // then any other interface (tunnels, bridges); within each kind the first in
  // list order.
  static std::optional<std::string> choosePrimaryIPv4Address(std::span<const NetworkInterfaceAddress> entries);
};

}  // namespace vemora
