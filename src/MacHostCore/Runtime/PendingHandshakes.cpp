#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

std::shared_ptr<PendingHandshakes> PendingHandshakes::make(asio::any_io_executor executor,
                                                           std::chrono::nanoseconds timeout, Limits limits,
                                                           SleepFunction sleep) {
  return std::make_shared<PendingHandshakes>(std::move(executor), timeout, limits, std::move(sleep));
}

PendingHandshakes::PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout, Limits limits,
                                     SleepFunction sleep)
    : executor_(std::move(executor)), timeout_(timeout), limits_(limits), sleep_(std::move(sleep)) {}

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
    Entry& entry = entries_.emplace(ticket, Entry{channel, std::move(stranger), timer, false, {}}).first->second;
    entry.sourceCount = bySource_.try_emplace(entry.source(), 0).first;
    ++entry.sourceCount->second;
    unheard_.insert(ticket);
    evicted = evictLocked(ticket);
    return true;
  });
  // Accepted just before the stop: it would otherwise wait out its time on a
  // stopped host.
  if (!added) channel->close();
  for (Entry& entry : evicted) drop(entry);
  return ticket;
}

std::map<std::uint64_t, PendingHandshakes::Entry>::iterator PendingHandshakes::evictionCandidateLocked(
    std::optional<std::uint64_t> spared) {
  // Tickets and entries come oldest first, so the first found is the oldest,
  // here and among those of the sources holding as many.
  for (auto unheard = unheard_.begin(); unheard != unheard_.end();) {
    auto entry = entries_.find(*unheard);
    if (entry->first == spared) {
      ++unheard;
    } else if (!entry->second.channel->hasSentAnything()) {
      return entry;
    } else {
      unheard = unheard_.erase(unheard);
    }
  }
  auto chosen = entries_.end();
  std::size_t most = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.inHand || it->first == spared) continue;
    const std::size_t held = it->second.sourceCount->second;
    if (held > most) {
      chosen = it;
      most = held;
    }
  }
  return chosen;
}

PendingHandshakes::Entry PendingHandshakes::extractLocked(std::map<std::uint64_t, Entry>::iterator it) {
  unheard_.erase(it->first);
  Entry entry = std::move(it->second);
  entries_.erase(it);
  if (entry.inHand) --inHand_;
  if (--entry.sourceCount->second == 0) bySource_.erase(entry.sourceCount);
  return entry;
}

std::vector<PendingHandshakes::Entry> PendingHandshakes::evictLocked(std::optional<std::uint64_t> arriving) {
  std::vector<Entry> evicted;
  while (entries_.size() - inHand_ > limits_.waiting) {
    auto victim = evictionCandidateLocked(arriving);
    if (victim == entries_.end()) victim = entries_.find(*arriving);
    evicted.push_back(extractLocked(victim));
  }
  return evicted;
}

bool PendingHandshakes::beginHandling(std::uint64_t ticket) {
  std::optional<Entry> refused;
  bool begun = withLock(mutex_, [&] {
    auto found = entries_.find(ticket);
    if (found == entries_.end()) return false;
    if (inHand_ >= limits_.inHand) {
      refused = extractLocked(found);
      return false;
    }
    found->second.inHand = true;
    ++inHand_;
    unheard_.erase(ticket);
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
      auto next = std::next(it);
      if (it != claimed && it->second.inHand && it->second.device == device) replaced.push_back(extractLocked(it));
      it = next;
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
    return extractLocked(found);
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
    bySource_.clear();
    unheard_.clear();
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
