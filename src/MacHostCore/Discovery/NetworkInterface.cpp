/*
 * Picks the IPv4 address to advertise: primaryIPv4Address copies the getifaddrs list into plain
 * entries with numeric address text and hands them to choosePrimaryIPv4Address, which ranks them
 * by name prefix. Because the choice works on plain structs, it can run without reading the system
 * list.
 */
#include "MacHostCore/Discovery/NetworkInterface.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace vemora {
namespace {

constexpr std::array<std::string_view, 3> kPreferredPrefixes{"en", "eth", "wl"};

// The rank is the index of the first matching prefix, so "enp3s0" gives 0, "eth0" 1, "wlan0" 2,
// and "docker0" 3, one past the last prefix.
std::size_t rank(std::string_view name) {
  for (std::size_t i = 0; i < kPreferredPrefixes.size(); ++i) {
    if (name.starts_with(kPreferredPrefixes[i])) return i;
  }
  return kPreferredPrefixes.size();
}

std::optional<std::string> numericIPv4(const sockaddr* address) {
  // An entry with no address (ifa_addr can be null) or a non-IPv4 family gives none, so IPv6
  // entries never compete.
  if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
  std::array<char, NI_MAXHOST> text{};
  if (::getnameinfo(address, sizeof(sockaddr_in), text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(text.data());
}

}  // namespace

std::optional<std::string> NetworkInterface::choosePrimaryIPv4Address(
    std::span<const NetworkInterfaceAddress> entries) {
  const NetworkInterfaceAddress* best = nullptr;
  for (const NetworkInterfaceAddress& entry : entries) {
    if (!entry.isUp || entry.isLoopback || !entry.ipv4Address) continue;
    // Strict less-than keeps the earlier entry on a tie, so list order decides within a rank.
    if (best == nullptr || rank(entry.name) < rank(best->name)) best = &entry;
  }
  return best ? best->ipv4Address : std::nullopt;
}

std::optional<std::string> NetworkInterface::primaryIPv4Address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  // Frees the list on every return path once it has been read.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::vector<NetworkInterfaceAddress> entries;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    entries.push_back({entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0,
                       numericIPv4(entry->ifa_addr)});
  }
  return choosePrimaryIPv4Address(entries);
}

}  // namespace vemora
