#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <vector>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

std::shared_ptr<PendingHandshakes> PendingHandshakes::make(asio::any_io_executor executor,
                                                           std::chrono::nanoseconds timeout, std::size_t limit,
                                                           SleepFunction sleep) {
  return std::make_shared<PendingHandshakes>(std::move(executor), timeout, limit, std::move(sleep));
}

PendingHandshakes::PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout,
                                     std::size_t limit, SleepFunction sleep)
    : executor_(std::move(executor)), timeout_(timeout), limit_(limit), sleep_(std::move(sleep)) {}

std::uint64_t PendingHandshakes::add(std::shared_ptr<HostRuntimeChannel> channel) {
  std::weak_ptr<PendingHandshakes> weakSelf = weak_from_this();
  std::uint64_t ticket = 0;
  std::vector<Entry> evicted;
  withLock(mutex_, [&] {
    ticket = nextTicket_++;
    auto timer = spawnTask(
        executor_, [weakSelf, ticket, timeout = timeout_, sleep = sleep_](TaskHandle self) -> asio::awaitable<void> {
          if (!co_await sleep(timeout, self)) co_return;
          if (auto pending = weakSelf.lock()) pending->expire(ticket);
        });
    entries_.emplace(ticket, Entry{std::move(channel), timer});
    evicted = evictLocked();
  });
  for (Entry& entry : evicted) drop(entry);
  return ticket;
}

std::vector<PendingHandshakes::Entry> PendingHandshakes::evictLocked() {
  std::vector<Entry> evicted;
  for (auto it = entries_.begin(); it != entries_.end() && entries_.size() - inHand_ > limit_;) {
    if (it->second.inHand) {
      ++it;
      continue;
    }
    evicted.push_back(std::move(it->second));
    it = entries_.erase(it);
  }
  return evicted;
}

bool PendingHandshakes::beginHandling(std::uint64_t ticket) {
  std::optional<Entry> refused;
  bool begun = withLock(mutex_, [&] {
    auto found = entries_.find(ticket);
    if (found == entries_.end()) return false;
    if (inHand_ >= limit_) {
      refused = std::move(found->second);
      entries_.erase(found);
      return false;
    }
    found->second.inHand = true;
    ++inHand_;
    return true;
  });
  if (refused) drop(*refused);
  return begun;
}

void PendingHandshakes::endHandling(std::uint64_t ticket) {
  std::vector<Entry> evicted;
  withLock(mutex_, [&] {
    auto found = entries_.find(ticket);
    if (found == entries_.end() || !found->second.inHand) return;
    found->second.inHand = false;
    --inHand_;
    evicted = evictLocked();
  });
  for (Entry& entry : evicted) drop(entry);
}

std::optional<PendingHandshakes::Entry> PendingHandshakes::take(std::uint64_t ticket) {
  return withLock(mutex_, [&]() -> std::optional<Entry> {
    auto found = entries_.find(ticket);
    if (found == entries_.end()) return std::nullopt;
    Entry entry = std::move(found->second);
    entries_.erase(found);
    if (entry.inHand) --inHand_;
    return entry;
  });
}

void PendingHandshakes::remove(std::uint64_t ticket) {
  if (auto entry = take(ticket)) entry->timer.cancel();
}

void PendingHandshakes::expire(std::uint64_t ticket) {
  if (auto entry = take(ticket)) entry->channel->close();
}

void PendingHandshakes::closeAll() {
  std::map<std::uint64_t, Entry> entries;
  withLock(mutex_, [&] {
    entries.swap(entries_);
    inHand_ = 0;
  });
  for (auto& [ticket, entry] : entries) drop(entry);
}

void PendingHandshakes::drop(Entry& entry) {
  entry.timer.cancel();
  entry.channel->close();
}

std::size_t PendingHandshakes::count() const {
  return withLock(mutex_, [&] { return entries_.size(); });
}

}  // namespace vemora
