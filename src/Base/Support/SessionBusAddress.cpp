/*
 * Works out the session bus address from two environment variables without starting a bus. A set
 * DBUS_SESSION_BUS_ADDRESS is split at ';' and rejoined without its empty and "autolaunch:"
 * entries. Otherwise the "bus" socket in an absolute XDG_RUNTIME_DIR is named as a unix:path
 * address, with the path escaped byte by byte.
 */
#include "Base/Support/SessionBusAddress.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace vemora {

namespace session_bus_detail {

std::string escapedAddressValue(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (char character : value) {
    const auto byte = static_cast<unsigned char>(character);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       byte == '-' || byte == '_' || byte == '/' || byte == '.' || byte == '\\' || byte == '*';
    if (plain) {
      escaped += character;
    } else {
      escaped += '%';
      // For example, a space (0x20) becomes "%20", high nibble first.
      escaped += hex[byte >> 4];
      escaped += hex[byte & 0xf];
    }
  }
  return escaped;
}

std::optional<std::string> addressFrom(const char* address, const char* runtimeFolder,
                                       bool (*busIsSocket)(const std::string& path)) {
  if (address != nullptr && *address != '\0') {
    // Entries are tried in turn: an "autolaunch:" one would start a bus.
    std::string kept;
    std::string_view rest(address);
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      const std::string_view entry = rest.substr(0, end);
      if (!entry.empty() && !entry.starts_with("autolaunch:")) {
        if (!kept.empty()) kept += ';';
        kept += entry;
      }
      // With no ';' left, this is the last entry. "autolaunch:;unix:path=/x" thus yields
      // "unix:path=/x".
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // A set variable holding only autolaunch or empty entries gives none; it does not fall back to
    // the runtime folder.
    if (kept.empty()) return std::nullopt;
    return kept;
  }
  // An unset or relative runtime folder gives none.
  if (runtimeFolder == nullptr || *runtimeFolder != '/') return std::nullopt;
  const std::string bus = std::string(runtimeFolder) + "/bus";
  if (!busIsSocket(bus)) return std::nullopt;
  return "unix:path=" + escapedAddressValue(bus);
}

}  // namespace session_bus_detail

std::optional<std::string> sessionBusAddressFromEnvironment() {
  return session_bus_detail::addressFrom(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"),
                                         [](const std::string& path) {
                                           struct stat status {};
                                           // stat follows symbolic links, so a link to a socket
                                           // counts as a socket.
                                           return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
                                         });
}

}  // namespace vemora
