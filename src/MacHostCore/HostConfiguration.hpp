#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vemora {

// The settings of one run of the host runtime; the runtime keeps its own copy,
// and a different configuration means a new runtime. Nothing is validated here:
// a bad port shows up when a listener starts.
struct HostConfiguration {
  static constexpr std::uint16_t defaultTcpPort = 54321;
  static constexpr std::uint16_t defaultUdpPort = 54322;

  // "<XDG data home>/Vemora" (xdgDataHome: $XDG_DATA_HOME, else the home folder's
  // .local/share). Computed on every call, neither created nor checked: its users
  // make it a private folder (PrivateFolder).
  static std::filesystem::path defaultStateDirectory();
  // The host name is cut to this many bytes at a character boundary where it
  // enters the host: it travels in the hello, the pairing code and the
  // advertisement, and one too long for an envelope would leave every phone
  // without a hello.
  static constexpr std::size_t maximumHostNameBytes = 1024;

  // The pretty host name when one is set, else gethostname(), else "Mac"; a name
  // that is only white space gives "Mac", any other is returned untrimmed, cut to
  // `maximumHostNameBytes`.
  static std::string defaultHostName();
  // The version this build was made from.
  static std::string defaultAppVersion();

  std::filesystem::path stateDirectory;
  std::uint16_t tcpPort = defaultTcpPort;
  std::uint16_t udpPort = defaultUdpPort;
  std::string appVersion = defaultAppVersion();
  std::string hostName;
  std::string advertiseAddress;
  bool enableMdns = true;
  std::chrono::duration<double> pairingWindowSeconds{300};
  bool dryRunInput = false;
  std::optional<std::filesystem::path> recordEventsPath;
};

// The steps behind the defaults, with the system's answers passed in so that each
// fallback can be exercised.
namespace host_configuration_detail {
std::string hostNameFrom(std::optional<std::string> prettyName, std::optional<std::string> plainName);
// PRETTY_HOSTNAME from the text of a machine-info file (shell-style KEY=value lines).
std::optional<std::string> prettyHostNameFromMachineInfo(const std::string& machineInfo);
}  // namespace host_configuration_detail

}  // namespace vemora
