#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/volume.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Media/MacCoreAudioVolumeBackend.hpp"
#include "MacHostPlatform/Media/linux/PulseAudioVolumeWatcher.hpp"

namespace vemora {

// The default sink of the PulseAudio server as the output device. A sink's
// volume is PulseAudio's own scale (what pactl shows as a percentage, not the
// linear amplitude): 1.0 is the sink's normal volume, and it may go above.
// Reads average the channels; writes set every channel to the same value.
//
// The connection is made on first use and again after it broke; every call
// waits at most two seconds for the server. Failures carry PulseAudio's error
// code as their status. Calls are made on `callExecutor()`. Once a call has
// reached the server, a watcher follows its announcements, and the reading it
// keeps answers `announcedReading()` without asking the server.
class PulseAudioVolume : public MacCoreAudioVolumeBackend {
 public:
  // `server` as libpulse names servers ("unix:/path/native"); the session's own
  // server when absent.
  explicit PulseAudioVolume(std::optional<std::string> server = std::nullopt);
  ~PulseAudioVolume() override;
  PulseAudioVolume(const PulseAudioVolume&) = delete;
  PulseAudioVolume& operator=(const PulseAudioVolume&) = delete;

  asio::any_io_executor callExecutor() override { return thread_.executor(); }

  std::optional<VolumeReading> announcedReading() override { return watcher_.current(); }

  std::uint32_t defaultOutputDeviceID() override;
  std::optional<float> volumeScalar(std::uint32_t deviceID) override;
  std::optional<bool> isMuted(std::uint32_t deviceID) override;
  void setVolumeScalar(float scalar, std::uint32_t deviceID) override;
  void setMuted(bool muted, std::uint32_t deviceID) override;

 private:
  // Builds the error for a failed call from PulseAudio's error code.
  using Failure = std::function<HostError(int status)>;

  struct Sink {
    pa_cvolume volume{};
    bool muted = false;
  };

  static void disconnect(pa_context* context);
  using MainloopOwner = UniqueHandle<pa_mainloop, pa_mainloop_free>;
  using ContextOwner = UniqueHandle<pa_context, disconnect>;

  pa_context* connectedContext(const Failure& failure);
  void connect(const Failure& failure);
  // Runs the main loop until `operation` has completed.
  void complete(pa_operation* operation, const Failure& failure);
  bool iterateUntil(std::chrono::steady_clock::time_point deadline);
  Sink sink(std::uint32_t index, const Failure& failure);
  int lastError();

  std::optional<std::string> server_;
  PulseAudioVolumeWatcher watcher_;
  MainloopOwner mainloop_;
  ContextOwner context_;
  // Last, so that it stops before the connection it serves is closed.
  PlatformThread thread_{"vemora-pulse"};
};

}  // namespace vemora
