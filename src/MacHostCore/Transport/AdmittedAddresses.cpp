/*
 * Keeps each device's newest addresses in byDevice_, and in devicesOf_ how many devices remember
 * each address. An address two devices share stays until both drop it.
 */
#include "MacHostCore/Transport/AdmittedAddresses.hpp"

#include <algorithm>

#include "Base/Async/WithLock.hpp"

namespace vemora {

void AdmittedAddresses::admit(const std::string& device, const std::string& address) {
  if (address.empty()) return;
  withLock(mutex_, [&] {
    std::vector<std::string>& addresses = byDevice_[device];
    // Seen again: it becomes the newest.
    if (auto known = std::find(addresses.begin(), addresses.end(), address); known != addresses.end()) {
      addresses.erase(known);
      addresses.push_back(address);
      return;
    }
    // E.g. a fifth new address evicts the oldest of four and lowers that address's count.
    if (addresses.size() == addressesPerDevice) {
      dropLocked(addresses.front());
      addresses.erase(addresses.begin());
    }
    addresses.push_back(address);
    ++devicesOf_[address];
  });
}

void AdmittedAddresses::forget(const std::string& device) {
  withLock(mutex_, [&] {
    auto found = byDevice_.find(device);
    if (found == byDevice_.end()) return;
    for (const std::string& address : found->second) dropLocked(address);
    byDevice_.erase(found);
  });
}

void AdmittedAddresses::forgetAll() {
  withLock(mutex_, [&] {
    byDevice_.clear();
    // Both maps are cleared together, so the counts never refer to devices that are gone.
    devicesOf_.clear();
  });
}

bool AdmittedAddresses::contains(const std::string& address) const {
  return withLock(mutex_, [&] { return devicesOf_.contains(address); });
}

std::size_t AdmittedAddresses::spared(const std::string& address) const {
  return contains(address) ? sparedStrangers : 0;
}

void AdmittedAddresses::dropLocked(const std::string& address) {
  auto found = devicesOf_.find(address);
  // The entry is erased at zero, so contains turns false.
  if (found != devicesOf_.end() && --found->second == 0) devicesOf_.erase(found);
}

}  // namespace vemora
