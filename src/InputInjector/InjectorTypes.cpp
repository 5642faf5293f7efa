#include "InputInjector/InjectorTypes.hpp"

#include <array>
#include <string_view>

namespace vemora {

std::string description(MouseButton button) {
  static constexpr std::array<std::string_view, 5> names{"Left", "Right", "Middle", "Back", "Forward"};
  return std::string(names.at(static_cast<std::size_t>(button)));
}

std::string description(MediaKey key) {
  static constexpr std::array<std::string_view, 7> names{"PlayPause", "Stop",       "NextTrack", "PrevTrack",
                                                         "VolumeUp",  "VolumeDown", "VolumeMute"};
  return std::string(names.at(static_cast<std::size_t>(key)));
}

}  // namespace vemora
