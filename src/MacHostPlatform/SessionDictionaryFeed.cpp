/*
 * Keeps the latest dictionary under one mutex and passes each publish on to observers kept under
 * rising ids. Callbacks are copied while the lock is held and run after it is released, so a
 * callback may call back into the feed. Once end() has run, publish changes nothing and a new
 * observe gets its onEnd at once.
 */
#include "MacHostPlatform/SessionDictionaryFeed.hpp"

#include <vector>

#include "Base/Async/WithLock.hpp"

namespace vemora {

std::optional<SessionDictionary> SessionDictionaryFeed::current() const {
  return withLock(mutex_, [&] { return current_; });
}

Subscription SessionDictionaryFeed::observe(std::function<void()> onRead, std::function<void()> onEnd) {
  std::optional<std::uint64_t> id = withLock(mutex_, [&]() -> std::optional<std::uint64_t> {
    if (ended_) return std::nullopt;
    observers_.emplace(nextID_, Observer{std::move(onRead), onEnd});
    return nextID_++;
  });
  if (!id) {
    onEnd();
    return Subscription();
  }
  // The unsubscribe keeps only a weak reference, so a Subscription that outlives the feed removes
  // nothing.
  return Subscription([weak = weak_from_this(), id = *id] {
    if (auto feed = weak.lock()) withLock(feed->mutex_, [&] { feed->observers_.erase(id); });
  });
}

void SessionDictionaryFeed::publish(std::optional<SessionDictionary> dictionary) {
  std::vector<std::function<void()>> callbacks = withLock(mutex_, [&] {
    std::vector<std::function<void()>> onRead;
    if (ended_) return onRead;
    current_ = std::move(dictionary);
    for (const auto& [id, observer] : observers_) onRead.push_back(observer.onRead);
    return onRead;
  });
  for (const auto& callback : callbacks) callback();
}

void SessionDictionaryFeed::end() {
  publish(std::nullopt);
  // The last reading goes out before ended_ is set; an observe that slips in between is still
  // ended below.
  std::map<std::uint64_t, Observer> ended = withLock(mutex_, [&] {
    ended_ = true;
    return std::exchange(observers_, {});
  });
  for (const auto& [id, observer] : ended) observer.onEnd();
}

}  // namespace vemora
