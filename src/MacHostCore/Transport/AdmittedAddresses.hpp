#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemora {

// The exact addresses (see StrangerLimit::sourceOf) that trusted phones were
// admitted from: the only standing a stranger's address keeps once its own
// connections are gone. Only a granted pairing or resume adds one; nothing a
// stranger can do alone does. An address is never widened to its network: a
// phone's IPv6 temporary addresses rotate within one /64, and so does anyone
// else's on that network.
//
// A remembered address's handshakes open before those of addresses with no
// standing while it owes none (see HandshakeTurns), and up to sparedStrangers of
// its strangers keep their places in each kind of place while other addresses'
// give theirs up (see PendingHandshakes). Beyond those, it is an address like any
// other, and the address holding the most still gives up first: a flood from a
// phone's own address (an app on it, a NAT, a hotspot) keeps no other phone out.
//
// Kept in memory, a few per device (the newest), forgotten with the device. From
// any thread; its mutex is a leaf, taken under the intake's own.
class AdmittedAddresses {
 public:
  // How many addresses each device keeps: a phone moves between a few networks.
  static constexpr std::size_t addressesPerDevice = 4;
  // How many of a remembered address's strangers keep their places, in the TLS
  // places and in the waiting places each: a phone's try, and its retry while the
  // first is being closed.
  static constexpr std::size_t sparedStrangers = 2;

  static std::shared_ptr<AdmittedAddresses> make() { return std::make_shared<AdmittedAddresses>(); }

  // `device` was admitted from `address` (empty: unknown, nothing is kept).
  void admit(const std::string& device, const std::string& address);
  void forget(const std::string& device);
  void forgetAll();
  bool contains(const std::string& address) const;
  // How many strangers of `address` keep their places: sparedStrangers for a
  // remembered one, none otherwise.
  std::size_t spared(const std::string& address) const;

 private:
  // One device fewer remembers `address`.
  void dropLocked(const std::string& address);

  mutable std::mutex mutex_;
  // Each device's addresses, oldest first.
  std::unordered_map<std::string, std::vector<std::string>> byDevice_;
  // How many devices remember each address.
  std::unordered_map<std::string, std::size_t> devicesOf_;
};

}  // namespace vemora
