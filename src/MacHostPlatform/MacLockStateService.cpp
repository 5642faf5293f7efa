/*
 * Works out the host's lock state from a session dictionary and streams its changes. The
 * source-based constructor wraps the source's feed in two closures: one resolves the feed's
 * current dictionary, the other turns the feed's notifications into a trigger stream. The other
 * constructor takes both closures directly. Each stateUpdates() call spawns a watcher on the
 * stored executor. The watcher yields the first state, then re-queries on each trigger and yields
 * only states that differ from the last one.
 */
#include "MacHostPlatform/MacLockStateService.hpp"

#include "Base/Async/SpawnTask.hpp"
#include "MacHostPlatform/SessionDictionaryFeed.hpp"
#include "MacHostPlatform/SessionDictionarySource.hpp"

namespace vemora {

namespace {

// A Boolean's own value, or a number's (non-zero is true); nothing else reads as
// a Boolean.
std::optional<bool> booleanReading(const SessionDictionary& dictionary, const std::string& key) {
  auto found = dictionary.find(key);
  if (found == dictionary.end()) return std::nullopt;
  const SessionValue& value = found->second;
  if (const bool* flag = std::get_if<bool>(&value)) return *flag;
  if (const std::int64_t* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
  if (const double* real = std::get_if<double>(&value)) return *real != 0;
  // A string value, or any other type, falls through to none. For example, integer 2 reads true
  // and double 0.0 reads false.
  return std::nullopt;
}

asio::awaitable<void> watchState(MacLockStateService::StateQuery query, MacLockStateService::TriggerSource makeTriggers,
                                 AsyncStream<HostLockState>::Continuation continuation, TaskHandle task) {
  // The triggers are made before the first query, so a change that lands after that query still
  // brings a trigger.
  AsyncStream<LockStateTrigger> triggers = makeTriggers();
  HostLockState last = query();
  // The first state is always yielded, even when it is unspecified.
  continuation.yield(last);
  for (;;) {
    std::optional<LockStateTrigger> trigger = co_await triggers.next(task);
    // A finished trigger stream or a cancelled task ends the loop, and the output stream is
    // finished either way.
    if (!trigger || task.isCancelled()) break;
    HostLockState state = query();
    // Triggers carry no data. Two triggers while the state stays locked give one element, not
    // three.
    if (state == last) continue;
    last = state;
    continuation.yield(state);
  }
  continuation.finish();
}

}  // namespace

MacLockStateService::MacLockStateService(std::unique_ptr<SessionDictionarySource> source) : source_(std::move(source)) {
  std::shared_ptr<SessionDictionaryFeed> feed = source_->feed();
  // The closure holds its own reference to the feed, so it does not reach through source_.
  queryCurrentState_ = [feed] { return resolve(feed->current()); };
  makeTriggerEvents_ = [feed] {
    auto [stream, continuation] = AsyncStream<LockStateTrigger>::makeStream();
    // Each trigger stream gets its own subscription: a feed notification yields a trigger, and the
    // feed finishing finishes the stream.
    auto registration = std::make_shared<Subscription>(feed->observe(
        [continuation] { continuation.yield(LockStateTrigger{}); }, [continuation] { continuation.finish(); }));
    // When the trigger stream terminates, the subscription is reset, so the feed stops yielding
    // into that continuation.
    continuation.onTermination([registration] { registration->reset(); });
    return std::move(stream);
  };
  executor_ = source_->executor();
}

MacLockStateService::MacLockStateService(StateQuery queryCurrentState, TriggerSource makeTriggerEvents,
                                         asio::any_io_executor executor)
    : queryCurrentState_(std::move(queryCurrentState)),
      makeTriggerEvents_(std::move(makeTriggerEvents)),
      executor_(std::move(executor)) {}

MacLockStateService::~MacLockStateService() = default;

HostLockState MacLockStateService::currentState() { return queryCurrentState_(); }

AsyncStream<HostLockState> MacLockStateService::stateUpdates() {
  auto [stream, continuation] = AsyncStream<HostLockState>::makeStream();
  // The watcher gets copies of both closures, not references to this service's members.
  TaskHandle watcher =
      spawnTask(executor_, [query = queryCurrentState_, makeTriggers = makeTriggerEvents_, continuation](
                               TaskHandle task) { return watchState(query, makeTriggers, continuation, task); });
  // Dropping the returned stream cancels the watcher that feeds it.
  continuation.onTermination([watcher] { watcher.cancel(); });
  return std::move(stream);
}

HostLockState MacLockStateService::resolve(const std::optional<SessionDictionary>& sessionDictionary) {
  if (!sessionDictionary) return HostLockState::unspecified;
  // An absent key falls through to the console checks, while a present but unreadable one gives
  // unspecified. For example, a string "yes" under the locked key gives unspecified.
  if (sessionDictionary->count(kSessionScreenIsLockedKey)) {
    std::optional<bool> locked = booleanReading(*sessionDictionary, kSessionScreenIsLockedKey);
    if (!locked) return HostLockState::unspecified;
    if (*locked) return HostLockState::locked;
  }
  // Comparing with true treats a missing, unreadable or false value alike.
  if (booleanReading(*sessionDictionary, kSessionOnConsoleKey) != true) return HostLockState::unspecified;
  // For example, on-console 1, login-done true and locked false or absent give unlocked.
  if (booleanReading(*sessionDictionary, kSessionLoginDoneKey) == true) return HostLockState::unlocked;
  return HostLockState::unspecified;
}

}  // namespace vemora
