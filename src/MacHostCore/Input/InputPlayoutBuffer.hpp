#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/Strand.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Input/BufferedInput.hpp"
#include "MacHostCore/Input/InputPlayoutSchedule.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"

namespace vemora {

// Replays the phone's UDP pointer events on the host's clock. With smoothing on,
// events keep the spacing of the phone's timestamps, play 16 ms behind the phone
// and leave at most two per 8,333,333 ns tick, two of a kind merged into one
// input call. With smoothing off (the initial state) every event is injected at
// once. A failed injection is printed to standard output as
// "input.injection.failed: <error>" (the error's full text) and the rest go on.
//
// At most 1,024 events wait at once: a phone whose timestamps run far ahead of
// the host would otherwise grow the queue without end. The event beyond that
// drops the pending ones, starts a new anchor and writes one line
// "input.playout.overflow:dropped=<count>" to the diagnostics sink.
//
// An actor: its state lives on its own strand and every operation runs there;
// operations interleave only where one awaits the input service or the drain
// task sleeps between ticks. The one exception is an event enqueued with
// smoothing off: it needs nothing of that state but the smoothing switch, which
// is therefore also readable from any thread, and it goes straight to the input
// service on the caller's executor. Pointer datagrams arrive every few
// milliseconds and would otherwise each pay for a hop onto the strand and back.
// Always held by std::shared_ptr (see make); the drain task holds it weakly, and
// dropping the buffer cancels that task.
class InputPlayoutBuffer : public std::enable_shared_from_this<InputPlayoutBuffer> {
 public:
  using Diagnostics = std::function<void(const std::string&)>;

  static constexpr std::chrono::nanoseconds tickInterval{8'333'333};
  static constexpr std::size_t maximumPendingEvents = 1024;

  // `diagnostics` may be empty (the line is then dropped). `clock` and `sleep`
  // are the time the buffer plays on.
  static std::shared_ptr<InputPlayoutBuffer> make(
      asio::any_io_executor executor, std::shared_ptr<InputInjecting> input, Diagnostics diagnostics,
      std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>(),
      SleepFunction sleep = sleepFor);

  InputPlayoutBuffer(const InputPlayoutBuffer&) = delete;
  InputPlayoutBuffer& operator=(const InputPlayoutBuffer&) = delete;
  ~InputPlayoutBuffer();

  // A changed value drops what is pending (see reset); the same value again
  // keeps it.
  asio::awaitable<void> setSmoothingEnabled(bool enabled);

  // Smoothing on: schedules the event and returns without waiting for it to
  // play. Smoothing off: returns once the event has been injected. Never fails.
  asio::awaitable<void> enqueue(BufferedInput event, std::uint64_t clientTimeMilliseconds);

  // Drops every pending event and the anchor and stops the drain task; a batch
  // already taken off the schedule is still injected in full.
  asio::awaitable<void> reset();

 private:
  struct Private {};

 public:
  InputPlayoutBuffer(Private, asio::any_io_executor executor, std::shared_ptr<InputInjecting> input,
                     Diagnostics diagnostics, std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep);

 private:
  // Everything below runs on the strand.
  asio::awaitable<void> enqueueOnStrand(BufferedInput event, std::uint64_t clientTimeMilliseconds);
  void resetOnStrand();
  void startDrainingIfNeeded();
  // One tick: injects what is due; true while events are still pending.
  asio::awaitable<bool> playDueEvents();
  asio::awaitable<void> inject(std::vector<BufferedInput> events);
  // Holds the input service for as long as the call runs, whatever becomes of the buffer.
  static asio::awaitable<void> injectOne(std::shared_ptr<InputInjecting> input, BufferedInput event);

  // The drain task's loop. It holds the buffer only during a tick, so a dropped
  // buffer is never kept alive by its own ticking.
  static asio::awaitable<void> drain(std::weak_ptr<InputPlayoutBuffer> buffer, std::uint64_t generation,
                                     SleepFunction sleep, TaskHandle handle);

  const std::shared_ptr<InputInjecting> input_;
  const Diagnostics diagnostics_;
  const std::shared_ptr<const MonotonicClock> clock_;
  const SleepFunction sleep_;
  const Strand strand_;
  InputPlayoutSchedule schedule_;
  std::optional<TaskHandle> drainTask_;
  // Bumped by every drain start and every reset, so a drain task that a reset
  // superseded never clears the handle of the one that replaced it.
  std::uint64_t generation_ = 0;
  // Written only on the strand.
  std::atomic<bool> smoothingEnabled_{false};
};

}  // namespace vemora
