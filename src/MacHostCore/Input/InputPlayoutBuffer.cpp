#include "MacHostCore/Input/InputPlayoutBuffer.hpp"

#include <algorithm>
#include <limits>

#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"

namespace vemora {
namespace {

std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
  std::int64_t sum = std::int64_t{a} + std::int64_t{b};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// No phone is there to hear of a failed injection; the line is for whoever
// watches the host's output.
void printInjectionFailure(const std::string& description) {
  printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::output, "input.injection.failed: " + description);
}

}  // namespace

std::shared_ptr<InputPlayoutBuffer> InputPlayoutBuffer::make(asio::any_io_executor executor,
                                                             std::shared_ptr<InputInjecting> input,
                                                             Diagnostics diagnostics,
                                                             std::shared_ptr<const MonotonicClock> clock,
                                                             SleepFunction sleep) {
  return std::make_shared<InputPlayoutBuffer>(Private{}, std::move(executor), std::move(input), std::move(diagnostics),
                                              std::move(clock), std::move(sleep));
}

InputPlayoutBuffer::InputPlayoutBuffer(Private, asio::any_io_executor executor, std::shared_ptr<InputInjecting> input,
                                       Diagnostics diagnostics, std::shared_ptr<const MonotonicClock> clock,
                                       SleepFunction sleep)
    : input_(std::move(input)),
      diagnostics_(std::move(diagnostics)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      strand_(asio::make_strand(std::move(executor))) {}

// Nothing else holds the buffer now, so no operation runs on the strand; the
// drain task may still be asleep and must not tick on for nothing.
InputPlayoutBuffer::~InputPlayoutBuffer() {
  if (drainTask_) drainTask_->cancel();
}

asio::awaitable<void> InputPlayoutBuffer::setSmoothingEnabled(bool enabled) {
  auto operation = [self = shared_from_this(), enabled]() -> asio::awaitable<void> {
    if (enabled == self->smoothingEnabled_.load(std::memory_order_relaxed)) co_return;
    self->smoothingEnabled_.store(enabled, std::memory_order_release);
    self->resetOnStrand();
  };
  co_await runOnStrand(strand_, operation);
}

asio::awaitable<void> InputPlayoutBuffer::enqueue(BufferedInput event, std::uint64_t clientTimeMilliseconds) {
  if (!smoothingEnabled_.load(std::memory_order_acquire)) {
    co_await injectOne(input_, event);
    co_return;
  }
  auto operation = [self = shared_from_this(), event, clientTimeMilliseconds]() -> asio::awaitable<void> {
    co_await self->enqueueOnStrand(event, clientTimeMilliseconds);
  };
  co_await runOnStrand(strand_, operation);
}

asio::awaitable<void> InputPlayoutBuffer::reset() {
  auto operation = [self = shared_from_this()]() -> asio::awaitable<void> {
    self->resetOnStrand();
    co_return;
  };
  co_await runOnStrand(strand_, operation);
}

asio::awaitable<void> InputPlayoutBuffer::enqueueOnStrand(BufferedInput event, std::uint64_t clientTimeMilliseconds) {
  // Switched off since the caller looked.
  if (!smoothingEnabled_.load(std::memory_order_relaxed)) {
    co_await injectOne(input_, event);
    co_return;
  }
  if (schedule_.entries.size() >= maximumPendingEvents) {
    std::size_t dropped = schedule_.entries.size();
    schedule_.removeAll();
    if (diagnostics_) diagnostics_("input.playout.overflow:dropped=" + std::to_string(dropped));
  }
  schedule_.enqueue(event, clientTimeMilliseconds, clock_->nowNanoseconds());
  startDrainingIfNeeded();
}

void InputPlayoutBuffer::resetOnStrand() {
  ++generation_;
  if (drainTask_) {
    drainTask_->cancel();
    drainTask_.reset();
  }
  schedule_.removeAll();
}

void InputPlayoutBuffer::startDrainingIfNeeded() {
  if (drainTask_) return;
  std::uint64_t generation = ++generation_;
  auto body = [buffer = weak_from_this(), generation, sleep = sleep_](TaskHandle handle) {
    return drain(buffer, generation, sleep, std::move(handle));
  };
  drainTask_ = spawnTask(strand_, body);
}

asio::awaitable<void> InputPlayoutBuffer::drain(std::weak_ptr<InputPlayoutBuffer> buffer, std::uint64_t generation,
                                                SleepFunction sleep, TaskHandle handle) {
  while (!handle.isCancelled()) {
    // A sleep cut short by a reset still comes to the check below.
    co_await sleep(tickInterval, handle);
    if (handle.isCancelled()) break;
    auto self = buffer.lock();
    if (!self) co_return;
    bool pending = co_await self->playDueEvents();
    if (!pending) break;
  }
  if (auto self = buffer.lock(); self && self->generation_ == generation) self->drainTask_.reset();
}

asio::awaitable<bool> InputPlayoutBuffer::playDueEvents() {
  co_await inject(schedule_.dequeueDue(clock_->nowNanoseconds()));
  co_return !schedule_.entries.empty();
}

asio::awaitable<void> InputPlayoutBuffer::inject(std::vector<BufferedInput> events) {
  // Two of a kind in one tick cost one input call.
  if (events.size() == 2 && events[0].kind == events[1].kind) {
    events = {BufferedInput{events[0].kind, saturatingAdd(events[0].dx, events[1].dx),
                            saturatingAdd(events[0].dy, events[1].dy)}};
  }
  for (const BufferedInput& event : events) co_await injectOne(input_, event);
}

asio::awaitable<void> InputPlayoutBuffer::injectOne(std::shared_ptr<InputInjecting> input, BufferedInput event) {
  try {
    if (event.kind == BufferedInput::Kind::mouse) {
      co_await input->moveMouse(event.dx, event.dy);
    } else {
      co_await input->scroll(event.dx, event.dy);
    }
  } catch (...) {
    printInjectionFailure(errorDebugDescription(std::current_exception()));
  }
}

}  // namespace vemora
