/*
 * Value types for media control: a playback state, an action with an optional level, the system
 * volume, the enabled controls, and the now-playing session. HostMediaState gathers them, and
 * either its volume or its session may be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"

namespace vemora {

// `unspecified` comes last here, unlike on the wire.
enum class HostMediaPlaybackState { closed, opened, changing, stopped, playing, paused, unspecified };

// A media action; only `setVolume` carries a level, which this type does not bound.
struct HostMediaAction {
  // HostValueText's name table follows this order, so cases must keep their positions there.
  enum class Kind { setVolume, playPause, nextTrack, previousTrack, volumeUp, volumeDown, mute };

  Kind kind = Kind::playPause;
  // Meaningful only for setVolume; every other factory sets it to 0.
  std::uint32_t level = 0;

  static HostMediaAction setVolume(std::uint32_t level) { return {Kind::setVolume, level}; }
  static HostMediaAction playPause() { return {Kind::playPause, 0}; }
  static HostMediaAction nextTrack() { return {Kind::nextTrack, 0}; }
  static HostMediaAction previousTrack() { return {Kind::previousTrack, 0}; }
  static HostMediaAction volumeUp() { return {Kind::volumeUp, 0}; }
  static HostMediaAction volumeDown() { return {Kind::volumeDown, 0}; }
  static HostMediaAction mute() { return {Kind::mute, 0}; }

  // The level counts only when both are setVolume: playPause with a stray level 7 equals
  // playPause(), but setVolume(40) and setVolume(50) differ.
  bool operator==(const HostMediaAction& other) const {
    return kind == other.kind && (kind != Kind::setVolume || level == other.level);
  }
};

struct HostVolumeState {
  std::uint32_t volumeLevel = 0;
  bool isMuted = false;
  bool operator==(const HostVolumeState&) const = default;
};

struct HostMediaControls {
  bool playPauseEnabled = false;
  bool previousEnabled = false;
  bool nextEnabled = false;
  bool operator==(const HostMediaControls&) const = default;
};

struct HostMediaSession {
  std::string sessionID;
  std::string sourceAppID;
  std::string sourceAppName;
  std::string title;
  std::string artist;
  std::optional<Bytes> thumbnailPNG;
  std::uint32_t thumbnailSize = 0;
  // Defaults to unspecified when no definite state is known.
  HostMediaPlaybackState playbackState = HostMediaPlaybackState::unspecified;
  std::optional<HostMediaControls> controls;
  bool operator==(const HostMediaSession&) const = default;
};

struct HostMediaState {
  std::optional<HostVolumeState> systemVolume;
  std::optional<HostMediaSession> primarySession;
  bool operator==(const HostMediaState&) const = default;
};

}  // namespace vemora
