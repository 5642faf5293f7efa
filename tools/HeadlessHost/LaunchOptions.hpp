#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Base/Support/LaunchOption.hpp"

namespace vemora {

// What the headless host is started with.
struct HeadlessHostOptions {
  std::filesystem::path stateDirectory;
  std::uint16_t tcpPort = 0;
  std::uint16_t udpPort = 0;
  // Input, media, browser and system commands are logged instead of performed.
  bool dryRun = false;
  // Where the desktop services record what they are asked and decide.
  std::optional<std::filesystem::path> recordEventsPath;
};

// A launch option the host cannot use; the message is meant for the user.
class LaunchOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of one environment variable, none when it is unset.
using EnvironmentVariable = std::function<std::optional<std::string>(const std::string& name)>;

// `--state-dir=` (or WENDREL_HOST_STATE_DIR), a relative path taken from the
// current directory, else the default state directory; `--tcp-port=` and
// `--udp-port=`, 0 for any free port, else the default ports; `--dry-run-input`
// (or WENDREL_HOST_DRY_RUN=1); `--record-events=` (or WENDREL_HOST_RECORD_EVENTS),
// a relative path taken from the current directory. `arguments` excludes the
// program's name. Throws LaunchOptionError for an unknown argument or a bad port.
HeadlessHostOptions parseHeadlessHostOptions(const EnvironmentVariable& environment,
                                             std::span<const std::string> arguments);

// The process's own environment.
std::optional<std::string> processEnvironmentVariable(const std::string& name);

extern const char* const kHeadlessHostUsage;

}  // namespace vemora
