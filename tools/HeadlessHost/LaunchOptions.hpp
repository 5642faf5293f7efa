#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MacHostCore/LaunchOption.hpp"

namespace vemora {

// What the headless host is started with.
struct HeadlessHostOptions {
  std::filesystem::path stateDirectory;
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
};

// A launch option the host cannot use; the message is meant for the user.
class LaunchOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `--state-dir=` (or WENDREL_HOST_STATE_DIR, given as `stateDirectoryVariable`),
// a relative path taken from the current directory, else the default state
// directory; `--tcp-port=` and `--udp-port=`, 0 for any free port, else the
// default ports. `arguments` excludes the program's name. Throws
// LaunchOptionError for an unknown argument or a bad port.
HeadlessHostOptions parseHeadlessHostOptions(std::optional<std::string> stateDirectoryVariable,
                                             std::span<const std::string> arguments);

extern const char* const kHeadlessHostUsage;

}  // namespace vemora
