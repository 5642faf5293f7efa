#include "Telemetry/TelemetryPlatform.hpp"

#include <string>

namespace vemora {

namespace {

// Only ASCII letters matter: no other character lower-cases into one of the
// names' letters, so ASCII lower-casing decides exactly as full Unicode would.
std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

struct PlatformRule {
  TelemetryPlatform platform;
  std::string_view name;
  // A longer name that counts only when a space and more text follow it.
  std::string_view longerPrefix;
};

bool matches(std::string_view description, const PlatformRule& rule) {
  auto beginsWithWord = [description](std::string_view word) {
    return !word.empty() && description.size() > word.size() && description.starts_with(word) &&
           description[word.size()] == ' ';
  };
  return description == rule.name || beginsWithWord(rule.name) || beginsWithWord(rule.longerPrefix);
}

}  // namespace

TelemetryPlatform telemetryPlatform(std::string_view peerDescription) {
  const std::string description = asciiLowercased(peerDescription);
  static constexpr PlatformRule rules[] = {
      {TelemetryPlatform::iOS, "ios", {}},
      {TelemetryPlatform::macOS, "macos", {}},
      {TelemetryPlatform::Windows, "windows", "microsoft windows"},
      {TelemetryPlatform::Android, "android", {}},
  };
  for (const PlatformRule& rule : rules) {
    if (matches(description, rule)) return rule.platform;
  }
  return TelemetryPlatform::unknown;
}

}  // namespace vemora
