#include "Base/Support/RateLimitedLines.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

// 12345 as "12,345": a count of millions is read at a glance.
std::string grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace

struct RateLimitedLines::State {
  State(asio::any_io_executor executor, Kind kind, std::size_t linesPerSecond,
        std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep)
      : executor(std::move(executor)),
        kind(std::move(kind)),
        linesPerSecond(linesPerSecond),
        clock(std::move(clock)),
        sleep(std::move(sleep)) {}

  void printText(const std::string& text) const { printLine(kind.category, kind.severity, kind.stream, text); }

  // The count line for what is held back, which it clears; none when nothing is.
  std::optional<std::string> takeCount(std::uint64_t now) {
    if (held == 0) return std::nullopt;
    const std::uint64_t seconds = std::max<std::uint64_t>(1, (now - firstHeldAt + kSecond - 1) / kSecond);
    std::string text =
        kind.name + ": " + grouped(held) + " more in the last " + std::to_string(seconds) + " s not printed";
    held = 0;
    return text;
  }

  const asio::any_io_executor executor;
  const Kind kind;
  const std::size_t linesPerSecond;
  const std::shared_ptr<const MonotonicClock> clock;
  const SleepFunction sleep;

  std::mutex mutex;
  // The second being counted: when it began, and how many lines it has printed.
  std::uint64_t secondStartedAt = 0;
  std::size_t printedThisSecond = 0;
  std::uint64_t lastLineAt = 0;
  // Lines held back since the last count, and when the first of them came.
  std::uint64_t held = 0;
  std::uint64_t firstHeldAt = 0;
  // Whether a task waits to print the count, and that task.
  bool counting = false;
  TaskHandle countTask;
};

RateLimitedLines::RateLimitedLines(asio::any_io_executor executor, Kind kind, std::size_t linesPerSecond,
                                   std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep)
    : state_(std::make_shared<State>(std::move(executor), std::move(kind), std::max<std::size_t>(1, linesPerSecond),
                                     std::move(clock), std::move(sleep))) {}

RateLimitedLines::~RateLimitedLines() {
  State& state = *state_;
  TaskHandle countTask;
  std::optional<std::string> count = withLock(state.mutex, [&] {
    countTask = state.countTask;
    return state.takeCount(state.clock->nowNanoseconds());
  });
  countTask.cancel();
  if (count) state.printText(*count);
}

void RateLimitedLines::print(std::string_view detail) {
  State& state = *state_;
  bool printed = false;
  bool startCounting = false;
  withLock(state.mutex, [&] {
    // Read under the lock, so that the times of the lines only ever grow.
    const std::uint64_t now = state.clock->nowNanoseconds();
    state.lastLineAt = now;
    if (state.printedThisSecond == 0 || now - state.secondStartedAt >= kSecond) {
      state.secondStartedAt = now;
      state.printedThisSecond = 0;
    }
    if (state.printedThisSecond < state.linesPerSecond) {
      ++state.printedThisSecond;
      printed = true;
      return;
    }
    if (state.held++ == 0) state.firstHeldAt = now;
    startCounting = !std::exchange(state.counting, true);
  });
  if (printed) state.printText(state.kind.name + ": " + std::string(detail));
  if (!startCounting) return;
  // Outside the lock: on the executor's own thread the task begins at once.
  TaskHandle task = spawnTask(state.executor, [weakState = std::weak_ptr<State>(state_)](TaskHandle handle) {
    return countWhenQuiet(weakState.lock(), handle);
  });
  withLock(state.mutex, [&] { state.countTask = std::move(task); });
}

asio::awaitable<void> RateLimitedLines::countWhenQuiet(std::shared_ptr<State> state, TaskHandle handle) {
  if (!state) co_return;
  for (;;) {
    std::optional<std::string> count;
    std::chrono::nanoseconds untilQuiet{0};
    withLock(state->mutex, [&] {
      const std::uint64_t now = state->clock->nowNanoseconds();
      const std::uint64_t quietAt = state->lastLineAt + kSecond;
      if (now < quietAt) {
        untilQuiet = std::chrono::nanoseconds(quietAt - now);
        return;
      }
      count = state->takeCount(now);
      state->counting = false;
    });
    if (count) state->printText(*count);
    if (untilQuiet.count() == 0) co_return;
    // Cancelled: the owner is gone and has printed the count itself.
    if (!co_await state->sleep(untilQuiet, handle)) co_return;
  }
}

}  // namespace vemora
