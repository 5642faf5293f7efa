#include "MacHostCore/HostConfiguration.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Base/Support/Utf8Prefix.hpp"

#ifndef VEMORA_APP_VERSION
#error "VEMORA_APP_VERSION must be defined by the build"
#endif

namespace vemora {

namespace host_configuration_detail {

std::filesystem::path stateDirectoryFrom(const char* xdgDataHome, const char* home,
                                         const std::filesystem::path& temporaryDirectory) {
  std::filesystem::path base;
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
    base = xdgDataHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = temporaryDirectory;
  }
  return base / "Vemora";
}

std::string hostNameFrom(std::optional<std::string> prettyName, std::optional<std::string> plainName) {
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
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace host_configuration_detail

std::filesystem::path HostConfiguration::defaultStateDirectory() {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return host_configuration_detail::stateDirectoryFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), temporary);
}

std::string HostConfiguration::defaultHostName() {
  std::optional<std::string> pretty;
  if (std::ifstream file("/etc/machine-info"); file) {
    std::stringstream text;
    text << file.rdbuf();
    pretty = host_configuration_detail::prettyHostNameFromMachineInfo(text.str());
  }
  std::optional<std::string> plain;
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) == 0) plain = std::string(buffer.data());
  return host_configuration_detail::hostNameFrom(pretty, plain);
}

std::string HostConfiguration::defaultAppVersion() { return VEMORA_APP_VERSION; }

}  // namespace vemora
