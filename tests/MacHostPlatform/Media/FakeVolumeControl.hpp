/*
 * Stands in for the system volume. Reads return whatever set last stored, starting at 40 and
 * unmuted, or throw operationFailed while failReads is on; each change call is only recorded by
 * name, with the level as given (150 stays 150). The mutex guards the state and the flag because
 * tests change them from their own thread while the service reads them on the pool.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeControlling.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A system volume the test sets, or makes unreadable; records
// "setVolume(40)", "stepVolume(up)", "toggleMute()".
class FakeVolumeControl : public MacSystemVolumeControlling, public test::CallRecorder {
 public:
  void set(std::optional<HostVolumeState> state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  void failReads(bool fail) {
    std::lock_guard lock(mutex_);
    failReads_ = fail;
  }
  asio::awaitable<std::optional<HostVolumeState>> state() override {
    std::lock_guard lock(mutex_);
    if (failReads_) throw HostError::operationFailed("CoreAudio read failed for selector 1987013741 with status 6.");
    co_return state_;
  }
  asio::awaitable<void> setVolume(std::uint32_t level) override {
    return enter("setVolume(" + std::to_string(level) + ")");
  }
  asio::awaitable<void> stepVolume(bool up) override { return enter(up ? "stepVolume(up)" : "stepVolume(down)"); }
  asio::awaitable<void> toggleMute() override { return enter("toggleMute()"); }

 private:
  std::mutex mutex_;
  std::optional<HostVolumeState> state_ = HostVolumeState{40, false};
  bool failReads_ = false;
};

}  // namespace vemora::test
