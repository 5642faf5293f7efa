/*
 * Chooses the system bus address, and in test processes accepts only addresses that name private
 * unix sockets. isPrivateAddress splits the address list at ';', and isPrivateEntry splits each
 * entry's keys at ',' and unescapes their values. isMachineBusSocket compares socket paths with
 * the machine's bus sockets by text, by canonical path and by inode. In tests, systemBusAddress
 * throws DbusError rather than return an address that fails these checks.
 */
#include "MacHostPlatform/linux/SystemBusGuard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Base/linux/GLibHandles.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {

namespace {

// Both locations are checked, since the machine's bus may listen at either.
constexpr std::array<std::string_view, 2> kMachineBusSockets = {"/run/dbus/system_bus_socket",
                                                                "/var/run/dbus/system_bus_socket"};
constexpr std::string_view kStandardAddress = "unix:path=/run/dbus/system_bus_socket";

bool isTestProcess(const EnvironmentLookup& getenv) {
  return getenv("VEMORA_TEST_DESKTOP") != nullptr || getenv("VEMORA_SOURCE_DIR") != nullptr;
}

// D-Bus addresses escape bytes as %XX; none for a malformed escape or a NUL.
std::optional<std::string> unescape(std::string_view value) {
  GStringOwner text(g_uri_unescape_segment(value.data(), value.data() + value.size(), nullptr));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

bool sameFile(const std::string& a, std::string_view b) {
  struct stat first {};
  struct stat second {};
  // If either path cannot be read, they are not the same file.
  if (::stat(a.c_str(), &first) != 0 || ::stat(std::string(b).c_str(), &second) != 0) return false;
  // The same device and inode catch a link to the machine's socket under another name.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isMachineBusSocket(const std::string& path) {
  std::error_code ignored;
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  // weakly_canonical resolves symlinks in the part of the path that exists. Its error is ignored
  // and leaves an empty result, which matches no socket.
  std::string canonical = std::filesystem::weakly_canonical(path, ignored).string();
  for (std::string_view socket : kMachineBusSockets) {
    if (normal == socket || canonical == socket || sameFile(path, socket)) return true;
  }
  return false;
}

// One entry of an address list ("unix:path=/tmp/x,guid=..."): private when it is a
// plain or abstract unix socket other than the machine's bus.
bool isPrivateEntry(std::string_view entry) {
  constexpr std::string_view unixPrefix = "unix:";
  // Only the unix transport can be private, so tcp and every other transport is refused.
  if (entry.substr(0, unixPrefix.size()) != unixPrefix) return false;
  std::string_view keys = entry.substr(unixPrefix.size());
  bool hasSocket = false;
  while (!keys.empty()) {
    std::string_view pair = keys.substr(0, keys.find(','));
    // For example, keys "path=/tmp/x,guid=ab" give the pair "path=/tmp/x" and leave "guid=ab". On
    // the last pair, min stops remove_prefix from running past the end.
    keys.remove_prefix(std::min(keys.size(), pair.size() + 1));
    std::string_view key = pair.substr(0, pair.find('='));
    // In a pair without '=', the key is the whole pair and the value is empty.
    std::optional<std::string> value = unescape(pair.substr(std::min(pair.size(), key.size() + 1)));
    if (!value) return false;
    if (key == "path") {
      if (value->empty() || isMachineBusSocket(*value)) return false;
      hasSocket = true;
    } else if (key == "abstract") {
      if (value->empty()) return false;
      hasSocket = true;
    } else if (key != "guid") {
      return false;
    }
  }
  // An entry with only a guid names no socket and is refused.
  return hasSocket;
}

bool isPrivateAddress(std::string_view address) {
  bool any = false;
  while (!address.empty()) {
    std::string_view entry = address.substr(0, address.find(';'));
    address.remove_prefix(std::min(address.size(), entry.size() + 1));
    // Empty entries, such as one after a trailing ';', are skipped.
    if (entry.empty()) continue;
    // Every entry must be private, because a client may try any of them.
    if (!isPrivateEntry(entry)) return false;
    any = true;
  }
  // An empty address, or one made only of ';', is not private.
  return any;
}

}  // namespace

std::string systemBusAddress(const EnvironmentLookup& getenv) {
  const char* configured = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string address = configured ? configured : "";
  if (isTestProcess(getenv)) {
    // An unset variable gives an empty address, which is refused here, so tests never fall back to
    // the standard socket.
    if (!isPrivateAddress(address)) {
      throw DbusError(
          "the machine's system bus is refused while tests run: DBUS_SYSTEM_BUS_ADDRESS must name a private bus "
          "socket (it is " +
          (configured ? "\"" + address + "\"" : std::string("unset")) + ")");
    }
    return address;
  }
  // Outside tests, an empty value is treated like an unset one.
  return address.empty() ? std::string(kStandardAddress) : address;
}

std::string systemBusAddress() {
  // This overload reads the real environment; the other takes any lookup.
  return systemBusAddress([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace vemora
