#include "MacHostPlatform/Media/MacSystemVolumeController.hpp"

#include <algorithm>
#include <cmath>

#include "Base/Async/Offload.hpp"

namespace vemora {

namespace {

std::optional<HostVolumeState> stateOf(const VolumeReading& reading) {
  if (!reading.scalar) return std::nullopt;
  // std::round rounds halves away from zero; 0.995 reads as 100.
  double value = *reading.scalar;
  std::uint32_t level = value >= 1.0 ? 100 : static_cast<std::uint32_t>(std::round(std::max(value, 0.0) * 100.0));
  return HostVolumeState{level, reading.muted.value_or(false)};
}

std::optional<HostVolumeState> readState(MacCoreAudioVolumeBackend& backend) {
  std::uint32_t device = backend.defaultOutputDeviceID();
  std::optional<float> scalar = backend.volumeScalar(device);
  if (!scalar) return std::nullopt;
  return stateOf({scalar, backend.isMuted(device)});
}

void writeLevel(MacCoreAudioVolumeBackend& backend, std::uint32_t level) {
  std::uint32_t device = backend.defaultOutputDeviceID();
  backend.setVolumeScalar(static_cast<float>(std::min(level, 100U)) / 100.0F, device);
}

}  // namespace

MacSystemVolumeController::MacSystemVolumeController(std::shared_ptr<MacCoreAudioVolumeBackend> backend,
                                                     std::uint32_t stepSize)
    : backend_(std::move(backend)), stepSize_(stepSize) {}

// Each operation runs whole on the backend's thread. The work captures the
// backend by plain pointer: the awaiting caller holds this controller, and a
// last reference dropped on the backend's own thread would make it join itself.

asio::awaitable<std::optional<HostVolumeState>> MacSystemVolumeController::state() {
  // The media state is polled twice a second: an announced reading answers it
  // without waking the backend's thread.
  if (auto reading = backend_->announcedReading()) co_return stateOf(*reading);
  MacCoreAudioVolumeBackend* backend = backend_.get();
  co_return co_await offload(backend->callExecutor(), [backend] { return readState(*backend); });
}

asio::awaitable<void> MacSystemVolumeController::setVolume(std::uint32_t level) {
  MacCoreAudioVolumeBackend* backend = backend_.get();
  co_await offload(backend->callExecutor(), [backend, level] { writeLevel(*backend, level); });
}

asio::awaitable<void> MacSystemVolumeController::stepVolume(bool up) {
  MacCoreAudioVolumeBackend* backend = backend_.get();
  std::uint32_t step = stepSize_;
  co_await offload(backend->callExecutor(), [backend, step, up] {
    auto current = readState(*backend);
    std::uint32_t level = current ? current->volumeLevel : 0;
    std::uint32_t target = up ? std::min(level + step, 100U) : std::min(level - std::min(level, step), 100U);
    writeLevel(*backend, target);
  });
}

asio::awaitable<void> MacSystemVolumeController::toggleMute() {
  MacCoreAudioVolumeBackend* backend = backend_.get();
  co_await offload(backend->callExecutor(), [backend] {
    std::uint32_t device = backend->defaultOutputDeviceID();
    bool muted = backend->isMuted(device).value_or(false);
    backend->setMuted(!muted, device);
  });
}

}  // namespace vemora
