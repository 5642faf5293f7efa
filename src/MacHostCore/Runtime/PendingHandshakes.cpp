#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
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
    if (stranger) bySlot_.emplace(stranger.get(), ticket);
    // One that asked the gate before it was added holds TLS state already; one
    // whose first record is whole but that waits for its turn does not. A
    // connection of no known source asks no gate: it is heard once it has sent.
    const bool holdsTls = stranger ? stranger->beganTls() : channel->hasSentAnything();
    (holdsTls ? heard_ : unheard_).insert(ticket);
    placeLocked(entries_.emplace(ticket, Entry{channel, std::move(stranger), timer, false, {}}).first->second);
    evicted = evictLocked(ticket);
    return true;
  });
  // Accepted just before the stop: it would otherwise wait out its time on a
  // stopped host.
  if (!added) channel->close();
  for (Entry& entry : evicted) drop(entry);
  return ticket;
}

bool PendingHandshakes::admitToTls(const StrangerLimit::Slot& stranger) {
  std::vector<Entry> evicted;
  const bool admitted = withLock(mutex_, [&] {
    if (closed_) return false;
    auto found = bySlot_.find(&stranger);
    if (found == bySlot_.end()) return true;
    const std::uint64_t ticket = found->second;
    if (unheard_.erase(ticket) > 0) heard_.insert(ticket);
    evicted = evictLocked(ticket);
    return true;
  });
  for (Entry& entry : evicted) drop(entry);
  return admitted;
}

PendingHandshakes::Entries::iterator PendingHandshakes::oldestSilentLocked(std::optional<std::uint64_t> spared) {
  for (auto silent = unheard_.begin(); silent != unheard_.end();) {
    auto entry = entries_.find(*silent);
    if (entry->first == spared) {
      ++silent;
    } else if (!entry->second.channel->hasSentAnything()) {
      return entry;
    } else if (entry->second.stranger) {
      // Its first record is whole and it waits for its turn to ask the gate.
      ++silent;
    } else {
      heard_.insert(*silent);
      silent = unheard_.erase(silent);
    }
  }
  return entries_.end();
}

PendingHandshakes::Entries::iterator PendingHandshakes::stalestLocked(const std::set<std::uint64_t>& among,
                                                                      std::optional<std::uint64_t> spared) {
  auto stalest = entries_.end();
  for (std::uint64_t ticket : among) {
    if (ticket == spared) continue;
    auto entry = entries_.find(ticket);
    // The first found of those as stale is the oldest.
    if (stalest == entries_.end() || entry->second.channel->waitingSince() < stalest->second.channel->waitingSince()) {
      stalest = entry;
    }
  }
  return stalest;
}

PendingHandshakes::Entries::iterator PendingHandshakes::stalestInTlsLocked(std::optional<std::uint64_t> spared) {
  std::unordered_map<std::string_view, std::size_t> held;
  std::size_t most = 0;
  for (std::uint64_t ticket : heard_) most = std::max(most, ++held[sourceOf(entries_.find(ticket)->second)]);
  std::set<std::uint64_t> busiest;
  for (std::uint64_t ticket : heard_) {
    if (held[sourceOf(entries_.find(ticket)->second)] == most) busiest.insert(ticket);
  }
  auto stalest = stalestLocked(busiest, spared);
  return stalest != entries_.end() ? stalest : stalestLocked(heard_, spared);
}

PendingHandshakes::Entries::iterator PendingHandshakes::waitingCandidateLocked(std::optional<std::uint64_t> spared) {
  const auto now = std::chrono::steady_clock::now();
  auto silent = oldestSilentLocked(spared);
  if (silent != entries_.end() && now - silent->second.channel->waitingSince() > silenceGrace) return silent;
  // The stalest of the sources holding the most places: a phone holds one, and
  // keeps it while any source holds more.
  std::size_t most = 0;
  for (const auto& [source, held] : waitingBySource_) most = std::max(most, held);
  auto stalest = entries_.end();
  auto stalestOfAll = entries_.end();
  auto staler = [](Entries::iterator candidate, Entries::iterator than) {
    return candidate->second.channel->waitingSince() < than->second.channel->waitingSince();
  };
  for (const auto* tickets : {&heard_, &unheard_}) {
    for (std::uint64_t ticket : *tickets) {
      if (ticket == spared) continue;
      auto entry = entries_.find(ticket);
      if (stalestOfAll == entries_.end() || staler(entry, stalestOfAll)) stalestOfAll = entry;
      if (most > 1 && waitingBySource_.find(sourceOf(entry->second))->second < most) continue;
      if (stalest == entries_.end() || staler(entry, stalest)) stalest = entry;
    }
  }
  return stalest != entries_.end() ? stalest : stalestOfAll;
}

const std::string& PendingHandshakes::sourceOf(const Entry& entry) {
  static const std::string unknown;
  return entry.stranger ? entry.stranger->source() : unknown;
}

void PendingHandshakes::placeLocked(const Entry& entry) { ++waitingBySource_[sourceOf(entry)]; }

void PendingHandshakes::unplaceLocked(const Entry& entry) {
  auto held = waitingBySource_.find(sourceOf(entry));
  if (--held->second == 0) waitingBySource_.erase(held);
}

PendingHandshakes::Entry PendingHandshakes::extractLocked(Entries::iterator it) {
  unheard_.erase(it->first);
  heard_.erase(it->first);
  if (!it->second.inHand) unplaceLocked(it->second);
  Entry entry = std::move(it->second);
  entries_.erase(it);
  if (entry.stranger) bySlot_.erase(entry.stranger.get());
  if (entry.inHand) --inHand_;
  return entry;
}

std::vector<PendingHandshakes::Entry> PendingHandshakes::evictLocked(std::optional<std::uint64_t> spared) {
  std::vector<Entry> evicted;
  for (;;) {
    auto victim = entries_.end();
    if (heard_.size() > limits_.heard) {
      victim = stalestInTlsLocked(spared);
    } else if (unheard_.size() + heard_.size() > limits_.waiting) {
      victim = waitingCandidateLocked(spared);
    } else {
      break;
    }
    if (victim == entries_.end() && spared) victim = entries_.find(*spared);
    if (victim == entries_.end()) break;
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
    unplaceLocked(found->second);
    unheard_.erase(ticket);
    heard_.erase(ticket);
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
    placeLocked(found->second);
    heard_.insert(ticket);
    evicted = evictLocked(std::nullopt);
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
    unheard_.clear();
    heard_.clear();
    waitingBySource_.clear();
    bySlot_.clear();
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
