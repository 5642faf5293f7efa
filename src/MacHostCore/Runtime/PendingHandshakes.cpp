#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <string>
#include <utility>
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

const std::string& PendingHandshakes::Entry::source() const {
  static const std::string unknown;
  return stranger ? stranger->source() : unknown;
}

std::uint64_t PendingHandshakes::add(std::shared_ptr<HostRuntimeChannel> channel,
                                     std::shared_ptr<const StrangerLimit::Slot> stranger) {
  std::weak_ptr<PendingHandshakes> weakSelf = weak_from_this();
  std::uint64_t ticket = 0;
  std::vector<Entry> evicted;
  const bool added = withLock(mutex_, [&] {
    ticket = nextTicket_++;
    if (closed_) return false;
    auto timer = spawnTask(
        executor_, [weakSelf, ticket, timeout = timeout_, sleep = sleep_](TaskHandle self) -> asio::awaitable<void> {
          if (!co_await sleep(timeout, self)) co_return;
          if (auto pending = weakSelf.lock()) pending->expire(ticket);
        });
    entries_.emplace(ticket, Entry{channel, std::move(stranger), timer, false, {}});
    evicted = evictLocked();
    return true;
  });
  // Accepted just before the stop: it would otherwise wait out its time on a
  // stopped host.
  if (!added) channel->close();
  for (Entry& entry : evicted) drop(entry);
  return ticket;
}

std::map<std::uint64_t, PendingHandshakes::Entry>::iterator PendingHandshakes::evictionCandidateLocked() {
  std::map<std::string, std::size_t> bySource;
  for (const auto& [ticket, entry] : entries_) ++bySource[entry.source()];
  // Entries come oldest first, so the first of equals is the oldest.
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.inHand) continue;
    if (chosen == entries_.end() || bySource[it->second.source()] > bySource[chosen->second.source()]) chosen = it;
  }
  return chosen;
}

std::vector<PendingHandshakes::Entry> PendingHandshakes::evictLocked() {
  std::vector<Entry> evicted;
  while (entries_.size() - inHand_ > limit_) {
    auto victim = evictionCandidateLocked();
    evicted.push_back(std::move(victim->second));
    entries_.erase(victim);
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

void PendingHandshakes::claimForDevice(std::uint64_t ticket, const std::string& device) {
  std::vector<Entry> replaced;
  withLock(mutex_, [&] {
    auto claimed = entries_.find(ticket);
    if (claimed == entries_.end()) return;
    claimed->second.device = device;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it != claimed && it->second.inHand && it->second.device == device) {
        replaced.push_back(std::move(it->second));
        it = entries_.erase(it);
        --inHand_;
      } else {
        ++it;
      }
    }
  });
  for (Entry& entry : replaced) drop(entry);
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
    closed_ = true;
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
