/*
 * Walks the interface list from getifaddrs once. It returns the first usable IPv4 address on an
 * interface named 'en…', else the first usable one seen on any other interface.
 */
#include "HeadlessHost/PrimaryIPv4Address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace vemora {

std::optional<std::string> primaryIPv4Address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::optional<std::string> fallback;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Masking both flags and comparing to IFF_UP keeps only interfaces that are up and not
    // loopback.
    if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    std::array<char, NI_MAXHOST> text{};
    // NI_NUMERICHOST yields dotted text without a name lookup.
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) !=
        0) {
      continue;
    }
    std::string address(text.data());
    if (std::string_view(entry->ifa_name).starts_with("en")) return address;
    if (!fallback) fallback = address;
  }
  return fallback;
}

}  // namespace vemora
