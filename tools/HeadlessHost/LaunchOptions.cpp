/*
 * Turns the headless host's command line and environment into HeadlessHostOptions. Every argument
 * is validated first. Each option is then read through launchOptionValue or launchOptionFlag,
 * which also receive the matching environment variable; the two ports are read from the arguments
 * alone through portOption. Relative paths become absolute at parse time, so a later change of
 * working directory does not move them.
 */
#include "HeadlessHost/LaunchOptions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "Base/Support/LineSafeText.hpp"
#include "MacHostCore/HostConfiguration.hpp"

namespace vemora {
namespace {

constexpr std::string_view kStateDirectoryPrefix = "--state-dir=";
constexpr std::string_view kTcpPortPrefix = "--tcp-port=";
constexpr std::string_view kUdpPortPrefix = "--udp-port=";
constexpr std::string_view kRecordEventsPrefix = "--record-events=";
constexpr std::string_view kDryRunArgument = "--dry-run-input";
// These options carry a value after '='. The dry-run flag is matched whole instead, so
// '--dry-run-input=1' counts as unknown.
constexpr std::array kKnownPrefixes{kStateDirectoryPrefix, kTcpPortPrefix, kUdpPortPrefix, kRecordEventsPrefix};

// Reads one port from the arguments only, never the environment, and returns `fallback` when the
// option is absent.
std::uint16_t portOption(std::string_view prefix, std::uint16_t fallback, std::span<const std::string> arguments) {
  std::optional<std::string> text = launchOptionValue(std::nullopt, prefix, arguments);
  if (!text) return fallback;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars must consume the whole text and the value must fit 16 bits. '80x' stops early and
  // '70000' exceeds 65535, so both throw; '-1' does not parse as unsigned. 0 is accepted.
  if (error != std::errc() || end != text->data() + text->size() || value > std::numeric_limits<std::uint16_t>::max()) {
    throw LaunchOptionError(std::string(prefix) + " takes a port number from 0 to 65535, not \"" + lineSafe(*text) +
                            "\".");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

const char* const kHeadlessHostUsage =
    "usage: vemora-host-headless [--state-dir=DIR] [--tcp-port=PORT] [--udp-port=PORT]\n"
    "                            [--dry-run-input] [--record-events=FILE] [--help]\n"
    "  --state-dir=DIR       where the host keeps its identity and paired phones\n"
    "                        (also WENDREL_HOST_STATE_DIR, which wins)\n"
    "  --tcp-port=PORT       TLS port, 54321 unless given; 0 takes any free port\n"
    "  --udp-port=PORT       pointer datagram port, 54322 unless given; 0 takes any free port\n"
    "  --dry-run-input       input, media, browser and system commands are logged, not\n"
    "                        performed (also WENDREL_HOST_DRY_RUN=1)\n"
    "  --record-events=FILE  records every request and decision of the desktop services,\n"
    "                        one JSON line each, in a new file each run that only you\n"
    "                        can read (also WENDREL_HOST_RECORD_EVENTS, which wins)\n"
    "Signals: SIGHUP shows a new pairing code; SIGINT or SIGTERM stops the host.\n";

HeadlessHostOptions parseHeadlessHostOptions(const EnvironmentVariable& environment,
                                             std::span<const std::string> arguments) {
  // The whole list is checked before anything is read, so one unknown argument anywhere stops the
  // parse. '--help' is unknown here because run handles it before calling this.
  for (const std::string& argument : arguments) {
    bool known = argument == kDryRunArgument ||
                 std::any_of(kKnownPrefixes.begin(), kKnownPrefixes.end(),
                             [&](std::string_view prefix) { return argument.starts_with(prefix); });
    if (!known) throw LaunchOptionError("Unknown argument \"" + lineSafe(argument) + "\".");
  }
  HeadlessHostOptions options;
  std::optional<std::string> stateDirectory =
      launchOptionValue(environment("WENDREL_HOST_STATE_DIR"), kStateDirectoryPrefix, arguments);
  options.stateDirectory =
      stateDirectory ? std::filesystem::absolute(*stateDirectory) : HostConfiguration::defaultStateDirectory();
  options.tcpPort = portOption(kTcpPortPrefix, HostConfiguration::defaultTcpPort, arguments);
  options.udpPort = portOption(kUdpPortPrefix, HostConfiguration::defaultUdpPort, arguments);
  options.dryRun = launchOptionFlag(environment("WENDREL_HOST_DRY_RUN"), kDryRunArgument, arguments);
  std::optional<std::string> recordEvents =
      launchOptionValue(environment("WENDREL_HOST_RECORD_EVENTS"), kRecordEventsPrefix, arguments);
  if (recordEvents) options.recordEventsPath = std::filesystem::absolute(*recordEvents);
  return options;
}

std::optional<std::string> processEnvironmentVariable(const std::string& name) {
  // getenv gives null for an unset variable, which becomes nullopt. A variable set to nothing
  // yields an empty string, not nullopt. The value is copied into the returned string at once.
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace vemora
