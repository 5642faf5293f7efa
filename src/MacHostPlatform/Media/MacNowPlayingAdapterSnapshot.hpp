#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "MacHostPlatform/Media/MacMediaRemoteAdapterPayload.hpp"

namespace vemora {

// One now-playing report of the adapter. In a flat line every field is the JSON
// member of the same name.
struct MacNowPlayingAdapterSnapshot {
  std::optional<std::string> sessionId;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundleName;
  // "playing", "paused", "stopped" or any other text.
  std::optional<std::string> playbackState;
  std::optional<std::string> artworkDataBase64;
  std::optional<std::string> artworkMimeType;
  std::optional<bool> playPauseEnabled;
  std::optional<bool> previousEnabled;
  std::optional<bool> nextEnabled;

  bool operator==(const MacNowPlayingAdapterSnapshot&) const = default;

  // A title, an artist or artwork that is not blank; nothing else counts.
  bool hasVisibleMedia() const;

  // The flat form, absent fields left out.
  nlohmann::json json() const;
  // Reads the flat form strictly: texts must be JSON strings and flags JSON
  // Booleans (null counts as absent); other members are ignored. Throws
  // std::runtime_error naming the first member of the wrong type.
  static MacNowPlayingAdapterSnapshot fromFlatJSON(const nlohmann::json& object);

  // The adapter's raw record, trimmed, with the session identifier, the app's
  // name and the playback state derived from it.
  static MacNowPlayingAdapterSnapshot fromMediaRemotePayload(const MacMediaRemoteAdapterPayload& payload);

  // The arguments that are not blank, trimmed and joined with "|"; none when no
  // argument remains.
  static std::optional<std::string> stableSessionID(const std::optional<std::string>& bundleIdentifier,
                                                    const std::optional<std::string>& identity,
                                                    const std::optional<std::string>& title,
                                                    const std::optional<std::string>& artist);

  // The name of the app whose desktop entry the identifier names.
  static std::optional<std::string> displayName(const std::optional<std::string>& bundleIdentifier);
};

}  // namespace vemora
