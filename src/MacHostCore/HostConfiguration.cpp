/*
 * Derives default host settings from the system: the state folder under the XDG data home, the
 * host name from /etc/machine-info's PRETTY_HOSTNAME or from gethostname, and the build's version
 * string. The detail functions take the system's answers as arguments, and defaultHostName reads
 * those answers and passes them in.
 */
#include "MacHostCore/HostConfiguration.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "Base/Support/HomeFolder.hpp"
#include "Base/Support/Utf8Prefix.hpp"

#ifndef VEMORA_APP_VERSION
#error "VEMORA_APP_VERSION must be defined by the build"
#endif

namespace vemora {

namespace host_configuration_detail {

std::string hostNameFrom(std::optional<std::string> prettyName, std::optional<std::string> plainName) {
  // A pretty name wins even when empty, then the plain name; "" and "  " both end up as "Mac"
  // because all_of is true for an empty string.
  std::string chosen = prettyName ? *prettyName : plainName ? *plainName : "Mac";
  bool onlySpace = std::all_of(chosen.begin(), chosen.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  return onlySpace ? "Mac" : std::string(utf8Prefix(chosen, HostConfiguration::maximumHostNameBytes));
}

std::optional<std::string> prettyHostNameFromMachineInfo(const std::string& machineInfo) {
  std::istringstream lines(machineInfo);
  std::string line;
  static constexpr std::string_view key = "PRETTY_HOSTNAME=";
  while (std::getline(lines, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // Strips one matching pair of quotes, so PRETTY_HOSTNAME="Office Mac" gives Office Mac; a lone
    // or mismatched quote is kept as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first PRETTY_HOSTNAME line wins, and any later ones are ignored.
    return value;
  }
  return std::nullopt;
}

}  // namespace host_configuration_detail

std::filesystem::path HostConfiguration::defaultStateDirectory() { return xdgDataHome() / "Vemora"; }

std::string HostConfiguration::defaultHostName() {
  std::optional<std::string> pretty;
  if (std::ifstream file("/etc/machine-info"); file) {
    std::stringstream text;
    text << file.rdbuf();
    pretty = host_configuration_detail::prettyHostNameFromMachineInfo(text.str());
  }
  std::optional<std::string> plain;
  std::array<char, 256> buffer{};
  // Passing one byte less than the buffer keeps its last zero, so the text stays terminated even
  // if the name is truncated.
  if (gethostname(buffer.data(), buffer.size() - 1) == 0) plain = std::string(buffer.data());
  return host_configuration_detail::hostNameFrom(pretty, plain);
}

std::string HostConfiguration::defaultAppVersion() { return VEMORA_APP_VERSION; }

}  // namespace vemora
