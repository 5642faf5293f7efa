#pragma once

#include <memory>

#include "MacHostPlatform/Media/MacCoreAudioVolumeBackend.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeControlling.hpp"

namespace vemora {

// Volume levels in percent over a backend's 0.0 ... 1.0 scalar: rounding,
// stepping, clamping and toggling. Holds no state: every call reads the system
// afresh, since the default output device may change between calls; `state()`
// takes the backend's announced reading when it has one, which the server keeps
// current.
class MacSystemVolumeController : public MacSystemVolumeControlling {
 public:
  MacSystemVolumeController(std::shared_ptr<MacCoreAudioVolumeBackend> backend, std::uint32_t stepSize);

  asio::awaitable<std::optional<HostVolumeState>> state() override;
  asio::awaitable<void> setVolume(std::uint32_t level) override;
  asio::awaitable<void> stepVolume(bool up) override;
  asio::awaitable<void> toggleMute() override;

 private:
  std::shared_ptr<MacCoreAudioVolumeBackend> backend_;
  std::uint32_t stepSize_;
};

}  // namespace vemora
