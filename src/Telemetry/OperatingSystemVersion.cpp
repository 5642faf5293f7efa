/*
 * Reads the running distribution's version from os-release. The first of the two files that opens
 * is read, up to 64 KiB of it. The first line starting with VERSION_ID= gives the value, with one
 * matching pair of surrounding quotes removed.
 */
#include "Telemetry/OperatingSystemVersion.hpp"

#include <fstream>

namespace vemora {

namespace {

// os-release is a few lines; a longer file is not one.
constexpr std::size_t kOsReleaseLimit = 64 * 1024;

}  // namespace

std::optional<std::string> osReleaseVersion(std::string_view osRelease) {
  constexpr std::string_view key = "VERSION_ID=";
  while (!osRelease.empty()) {
    const std::size_t end = osRelease.find('\n');
    std::string_view line = osRelease.substr(0, end);
    // The last line may have no newline, and an empty view then ends the loop.
    osRelease = end == std::string_view::npos ? std::string_view() : osRelease.substr(end + 1);
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    // VERSION_ID="12" gives 12, while a lone quote (size 1) is kept as it stands.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> operatingSystemVersion() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream stream(file, std::ios::binary);
    // Only a file that fails to open falls through. One that opens but names no VERSION_ID gives
    // nothing, without trying the other.
    if (!stream) continue;
    std::string text(kOsReleaseLimit, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return osReleaseVersion(text);
  }
  return std::nullopt;
}

}  // namespace vemora
