/*
 * Sleeps on a fresh wake slot, which a cancel hook wakes early.
 */
#include "Base/Async/SleepFor.hpp"

#include "Base/Async/WakeSlot.hpp"

namespace vemora {

asio::awaitable<bool> sleepFor(std::chrono::nanoseconds duration, TaskHandle handle) {
  auto slot = WakeSlot::make();
  Subscription wakeOnCancel = handle.onCancel([slot] { slot->wake(); });
  co_await slot->waitFor(duration);
  // Only the flag tells a timeout from a cancel.
  co_return !handle.isCancelled();
}

}  // namespace vemora
