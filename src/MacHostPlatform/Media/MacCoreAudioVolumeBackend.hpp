#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <optional>

#include "Base/HostError.hpp"

namespace vemora {

// The default output device's volume and mute, read together.
struct VolumeReading {
  std::optional<float> scalar;  // none: the device reports no volume
  std::optional<bool> muted;
  bool operator==(const VolumeReading&) const = default;
};

// The default output device's volume and mute as the audio server exposes them,
// below the volume arithmetic so that the arithmetic can run without audio
// hardware. Every call but `announcedReading()` blocks and throws HostError;
// callers make them on `callExecutor()`, the thread that owns the server
// connection.
class MacCoreAudioVolumeBackend {
 public:
  virtual ~MacCoreAudioVolumeBackend() = default;

  // The reading as the server last announced it, from any thread and without
  // waiting; none when no announcement is current (the server is not followed, or
  // a write of ours is not answered yet), and then the blocking reads answer.
  virtual std::optional<VolumeReading> announcedReading() { return std::nullopt; }

  virtual asio::any_io_executor callExecutor() = 0;

  virtual std::uint32_t defaultOutputDeviceID() = 0;
  // 0.0 is silent and 1.0 full volume; the server may report more than 1.0.
  virtual std::optional<float> volumeScalar(std::uint32_t deviceID) = 0;
  virtual std::optional<bool> isMuted(std::uint32_t deviceID) = 0;
  // Clamps `scalar` to 0.0 ... 1.0.
  virtual void setVolumeScalar(float scalar, std::uint32_t deviceID) = 0;
  virtual void setMuted(bool muted, std::uint32_t deviceID) = 0;
};

// The property codes the phone sees in volume error messages, written as the
// decimal value of their four-character code.
namespace VolumeProperty {
inline constexpr std::uint32_t defaultOutputDevice = 1682929012;  // 'dOut'
inline constexpr std::uint32_t volume = 1987013741;               // 'volm'
inline constexpr std::uint32_t mute = 1836414053;                 // 'mute'
}  // namespace VolumeProperty

HostError volumeReadFailed(std::uint32_t property, std::int32_t status);
HostError volumeWriteFailed(std::uint32_t property, std::int32_t status);
HostError noDefaultOutputDevice();
HostError volumeNotSettable();
HostError muteNotSettable();

}  // namespace vemora
