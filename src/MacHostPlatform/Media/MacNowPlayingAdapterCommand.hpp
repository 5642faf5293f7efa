#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vemora {

// How to start the now-playing adapter.
struct MacNowPlayingAdapterCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  // Names the command in the event recording.
  std::string diagnosticPath;
  bool operator==(const MacNowPlayingAdapterCommand&) const = default;
};

}  // namespace vemora
