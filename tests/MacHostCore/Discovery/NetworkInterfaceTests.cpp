/*
 * Tests how the primary IPv4 address is picked from a list of interface entries, and checks the
 * live system answer. The table fixes the ranking: names starting "en" beat "eth", which beat
 * wireless names ("wl"), which beat anything else. Within one rank the earliest entry in list
 * order wins. Entries that are down, loopback or lack an IPv4 address never count.
 */
#include "MacHostCore/Discovery/NetworkInterface.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace vemora {
namespace {

using Entries = std::vector<NetworkInterfaceAddress>;

// Builds an entry that is up, not loopback and has the given IPv4 address; the field order is
// name, up, loopback, address.
NetworkInterfaceAddress up(std::string name, std::string address) { return {std::move(name), true, false, address}; }

TEST(NetworkInterface, ThePreferredKindOfInterfaceWinsThenTheFirstInListOrder) {
  struct Case {
    const char* what;
    Entries entries;
    std::optional<std::string> expected;
  };
  // Each case gives the entries in the order the system would list them, plus the expected
  // address, or nullopt when no entry qualifies.
  const std::vector<Case> cases = {
      {"en beats an earlier tunnel", {up("tun0", "10.8.0.2"), up("enp3s0", "192.168.1.20")}, "192.168.1.20"},
      {"eth beats wireless", {up("wlp2s0", "192.168.1.30"), up("eth0", "192.168.1.40")}, "192.168.1.40"},
      {"en beats eth", {up("eth0", "192.168.1.40"), up("eno1", "192.168.1.50")}, "192.168.1.50"},
      {"wireless beats others", {up("docker0", "172.17.0.1"), up("wlan0", "192.168.1.30")}, "192.168.1.30"},
      {"the first of the others", {up("tun0", "10.8.0.2"), up("br0", "10.0.0.1")}, "10.8.0.2"},
      {"the first of one kind", {up("enp1s0", "192.168.1.1"), up("enp2s0", "192.168.1.2")}, "192.168.1.1"},
      {"down, loopback and IPv6-only entries never count",
       {{"enp3s0", false, false, "192.168.1.20"},
        {"lo", true, true, "127.0.0.1"},
        {"enp4s0", true, false, std::nullopt},
        up("tun0", "10.8.0.2")},
       "10.8.0.2"},
      {"an interface flagged both up and loopback is skipped", {{"en0", true, true, "192.168.1.9"}}, std::nullopt},
      {"only loopback", {{"lo", true, true, "127.0.0.1"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The case text is streamed into the expectation so a failure names the case that broke.
    EXPECT_EQ(NetworkInterface::choosePrimaryIPv4Address(c.entries), c.expected) << c.what;
  }
}

TEST(NetworkInterface, TheSystemAnswerIsADottedIPv4AddressOrNone) {
  std::optional<std::string> address = NetworkInterface::primaryIPv4Address();
  // Machines with only loopback skip this test instead of failing it.
  if (!address) GTEST_SKIP() << "this machine has no IPv4 interface other than loopback";
  in_addr parsed{};
  // inet_pton returns 1 only for a well-formed dotted IPv4 string.
  EXPECT_EQ(::inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
  // rfind at position 0 is a prefix test, so this asserts that the answer is not a 127.x loopback
  // address.
  EXPECT_NE(address->rfind("127.", 0), 0u) << *address;
}

}  // namespace
}  // namespace vemora
