/*
 * Turns host enumerations into their text names through per-type tables of case names, indexed by
 * each enumerator's value. A modifier set becomes its raw value in decimal, and setVolume carries
 * its level in parentheses.
 */
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

#include <array>
#include <string_view>

namespace vemora {
namespace {

// Case names in declaration order, indexed by the enumeration's value.
template <class Enum, std::size_t N>
std::string caseName(Enum value, const std::array<std::string_view, N>& names) {
  // names.at throws std::out_of_range for a value beyond the table, so each table must list every
  // case in declaration order.
  return std::string(names.at(static_cast<std::size_t>(value)));
}

}  // namespace

std::string description(HostMouseButton value) {
  return caseName(value, std::array<std::string_view, 5>{"left", "right", "middle", "back", "forward"});
}

std::string description(HostButtonAction value) {
  // double_ is written as "double", without its trailing underscore.
  return caseName(value, std::array<std::string_view, 4>{"down", "up", "click", "double"});
}

std::string description(HostKeyAction value) {
  return caseName(value, std::array<std::string_view, 3>{"down", "up", "repeated"});
}

// Raw value in decimal with unknown bits included, so shift|alt gives "5".
std::string description(HostKeyModifiers value) { return std::to_string(value.rawValue); }

std::string description(const HostMediaAction& value) {
  using Kind = HostMediaAction::Kind;
  // setVolume is handled before the table lookup so that it can carry its level: a level of 40
  // gives "setVolume(40)".
  if (value.kind == Kind::setVolume) return "setVolume(" + std::to_string(value.level) + ")";
  return caseName(value.kind, std::array<std::string_view, 7>{"setVolume", "playPause", "nextTrack", "previousTrack",
                                                              "volumeUp", "volumeDown", "mute"});
}

std::string description(HostSystemAction value) {
  return caseName(value,
                  std::array<std::string_view, 6>{"shutdown", "restart", "sleep", "logout", "lock", "showDesktop"});
}

std::string description(HostLockState value) {
  return caseName(value, std::array<std::string_view, 3>{"unspecified", "unlocked", "locked"});
}

std::string description(HostBrowserAction value) {
  return caseName(value, std::array<std::string_view, 15>{"back", "forward", "refresh", "stop", "newTab", "closeTab",
                                                          "newWindow", "closeWindow", "zoomIn", "zoomOut", "zoomReset",
                                                          "fullscreen", "find", "print", "focusOmnibox"});
}

std::string description(HostBrowserFailureReason value) {
  return caseName(value, std::array<std::string_view, 4>{"noSupportedBrowserFocused", "defaultBrowserUnsupported",
                                                         "browserLaunchFailed", "browserCommandUnavailable"});
}

}  // namespace vemora
