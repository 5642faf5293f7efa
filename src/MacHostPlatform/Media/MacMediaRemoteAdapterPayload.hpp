#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vemora {

// The adapter's raw now-playing record. Every member is read leniently: one of
// an unexpected JSON type reads as absent and never fails the line, and texts,
// flags and numbers written in another JSON type are read as far as they can be.
struct MacMediaRemoteAdapterPayload {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> parentApplicationBundleIdentifier;
  std::optional<bool> playing;
  std::optional<double> playbackRate;
  std::optional<std::string> artworkData;
  std::optional<std::string> artworkMimeType;
  std::optional<std::string> uniqueIdentifier;
  std::optional<std::string> processIdentifier;
  std::optional<bool> playPauseEnabled;
  std::optional<bool> previousEnabled;
  std::optional<bool> nextEnabled;

  // `object` must be a JSON object; members not listed above are ignored.
  static MacMediaRemoteAdapterPayload fromJSON(const nlohmann::json& object);

  // A string unchanged; an integral number as its integer text (5.0 gives "5");
  // another finite number as its shortest round-trip text; a Boolean as
  // "true" or "false".
  static std::optional<std::string> lossyString(const nlohmann::json& value);
  // A Boolean; an integral number (non-zero is true); a string "true", "yes",
  // "1", "false", "no" or "0", trimmed and in any letter case.
  static std::optional<bool> lossyBool(const nlohmann::json& value);
  // A number; a string holding a whole floating-point literal (hexadecimal,
  // infinity and not-a-number included).
  static std::optional<double> lossyDouble(const nlohmann::json& value);
};

}  // namespace vemora
