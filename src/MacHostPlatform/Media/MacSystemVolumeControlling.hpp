#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"

namespace vemora {

// The system output volume as the media service uses it. Every operation may
// throw the HostError of the audio backend.
class MacSystemVolumeControlling {
 public:
  virtual ~MacSystemVolumeControlling() = default;
  // None when the output device reports no volume at all.
  virtual asio::awaitable<std::optional<HostVolumeState>> state() = 0;
  // `level` in percent; above 100 counts as 100.
  virtual asio::awaitable<void> setVolume(std::uint32_t level) = 0;
  virtual asio::awaitable<void> stepVolume(bool up) = 0;
  virtual asio::awaitable<void> toggleMute() = 0;
};

}  // namespace vemora
