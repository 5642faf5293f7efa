/*
 * Holds the host's screen-lock record under recordMutex_ and keeps the active phone told of it. A
 * watcher task reads the lock-state stream, and each new state is recorded at once with a higher
 * version. A change is then logged, passed to changed_, and queued for a push. Pushes go through
 * pushes_ and are sent by a single draining task that reads the record as it is when sending.
 * Tasks hold the object weakly, so they end once it is gone.
 */
#include "MacHostCore/Runtime/ScreenLockState.hpp"

#include "Base/Async/Outcome.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

namespace vemora {

std::shared_ptr<ScreenLockState> ScreenLockState::make(asio::any_io_executor executor, HostLockState initial,
                                                       EnvelopeFactory envelopes, Diagnostics diagnostics,
                                                       ActiveChannel activeChannel, ChangeHandler changed) {
  return std::make_shared<ScreenLockState>(Private{}, std::move(executor), initial, std::move(envelopes),
                                           std::move(diagnostics), std::move(activeChannel), std::move(changed));
}

ScreenLockState::ScreenLockState(Private, asio::any_io_executor executor, HostLockState initial,
                                 EnvelopeFactory envelopes, Diagnostics diagnostics, ActiveChannel activeChannel,
                                 ChangeHandler changed)
    : executor_(std::move(executor)),
      envelopes_(std::move(envelopes)),
      diagnostics_(std::move(diagnostics)),
      activeChannel_(std::move(activeChannel)),
      changed_(std::move(changed)) {
  // The record starts at `initial` with version 1.
  record_.state = initial;
}

ScreenLockState::~ScreenLockState() {
  if (watcher_) watcher_->cancel();
}

ScreenLockState::Record ScreenLockState::current() const {
  return withLock(recordMutex_, [&] { return record_; });
}

void ScreenLockState::reset(HostLockState state) {
  // Only the record changes: no push is made and changed_ is not called.
  withLock(recordMutex_, [&] { record_ = {state, 1}; });
}

void ScreenLockState::watch(AsyncStream<HostLockState> updates) {
  std::weak_ptr<ScreenLockState> weak = weak_from_this();
  TaskHandle watcher =
      spawnTask(executor_, [weak, updates = std::move(updates)](TaskHandle self) mutable -> asio::awaitable<void> {
        for (;;) {
          std::optional<HostLockState> state = co_await updates.next(self);
          if (!state || self.isCancelled()) co_return;
          if (auto owner = weak.lock()) owner->observe(*state);
        }
      });
  // The previous watcher is swapped out under the lock but cancelled after it is released, so no
  // other lock is taken while the mutex is held.
  std::optional<TaskHandle> previous = withLock(recordMutex_, [&] { return std::exchange(watcher_, watcher); });
  if (previous) previous->cancel();
}

void ScreenLockState::stopWatching() {
  std::optional<TaskHandle> watcher = withLock(recordMutex_, [&] { return std::exchange(watcher_, std::nullopt); });
  if (watcher) watcher->cancel();
}

void ScreenLockState::observe(HostLockState state) {
  std::optional<std::uint64_t> version = withLock(recordMutex_, [&]() -> std::optional<std::uint64_t> {
    // Example: version 3 locked, then unlocked, gives version 4; a second unlocked changes nothing
    // and pushes nothing.
    if (state == record_.state) return std::nullopt;
    record_.state = state;
    return ++record_.version;
  });
  if (!version) return;
  // Logging, the handler and the push all happen outside the lock.
  emit("host.lock_state.changed:state=" + description(state) + ":version=" + std::to_string(*version));
  if (changed_) changed_(state);
  queuePush();
}

// Pushes go out one after the other; changes recorded while one is on its way
// are sent as one push of the record as it then is.
void ScreenLockState::queuePush() {
  // Only an offer that returns true starts a task; otherwise the loop already running picks up the
  // request when it takes again.
  if (!pushes_.offer(std::monostate{}, [](std::monostate&, std::monostate) {})) return;
  std::weak_ptr<ScreenLockState> weak = weak_from_this();
  spawnTask(executor_, [weak](TaskHandle) -> asio::awaitable<void> {
    for (;;) {
      auto owner = weak.lock();
      // The loop ends once the owner is gone or no request is left.
      if (!owner || !owner->pushes_.take()) co_return;
      co_await owner->push();
    }
  });
}

asio::awaitable<void> ScreenLockState::push() {
  // The record is read when sending, so several changes made meanwhile go out as one push of the
  // latest.
  Record record = current();
  auto channel = activeChannel_();
  // With no active phone nothing is sent, and the change is not sent again later.
  if (!channel) co_return;
  // A failure is captured rather than thrown, so it is only logged and the draining loop goes on.
  Outcome<void> sent = co_await outcomeOf(channel->sendEnvelope(envelopes_.hostState(record.state, record.version)));
  emit(sent.failure ? "host.lock_state.push.failed:" + errorDescription(sent.failure)
                    : "host.lock_state.push.sent:version=" + std::to_string(record.version));
}

void ScreenLockState::emit(const std::string& line) const {
  if (diagnostics_) diagnostics_(line);
}

}  // namespace vemora
