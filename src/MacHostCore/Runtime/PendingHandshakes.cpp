/*
 * Tracks connections from accept to host hello under one mutex. Each added connection gets a
 * ticket, a timeout task and a place in waiting_, and it may also go into silent_ or heard_
 * depending on what it has sent and whether the gate let it into TLS. add, admitToTls and
 * endHandling evict beyond the limits, while beginHandling puts an entry in hand, where it is
 * never evicted. remove, expire and closeAll take entries out. Entries are collected under the
 * lock, and their timers are cancelled and channels closed only after it is released.
 */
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
                                                           SleepFunction sleep,
                                                           std::shared_ptr<AdmittedAddresses> admitted) {
  return std::make_shared<PendingHandshakes>(std::move(executor), timeout, limits, std::move(sleep),
                                             std::move(admitted));
}

PendingHandshakes::PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout, Limits limits,
                                     SleepFunction sleep, std::shared_ptr<AdmittedAddresses> admitted)
    : executor_(std::move(executor)),
      timeout_(timeout),
      limits_(limits),
      sleep_(std::move(sleep)),
      admitted_(std::move(admitted)) {}

std::uint64_t PendingHandshakes::add(std::shared_ptr<HostRuntimeChannel> channel,
                                     std::shared_ptr<const StrangerLimit::Slot> stranger) {
  // The timer holds the set weakly, so a pending timeout does not keep it alive.
  std::weak_ptr<PendingHandshakes> weakSelf = weak_from_this();
  std::uint64_t ticket = 0;
  std::vector<Entry> evicted;
  const bool added = withLock(mutex_, [&] {
    // A ticket is taken even once closed, so tickets keep increasing; the ticket returned for a
    // closed add matches no entry, and later calls with it find nothing.
    ticket = nextTicket_++;
    if (closed_) return false;
    // When the timeout elapses, expire closes the channel only if the ticket is still present, so
    // a timer that finishes after remove does nothing.
    auto timer = spawnTask(
        executor_, [weakSelf, ticket, timeout = timeout_, sleep = sleep_](TaskHandle self) -> asio::awaitable<void> {
          if (!co_await sleep(timeout, self)) co_return;
          if (auto pending = weakSelf.lock()) pending->expire(ticket);
        });
    // bySlot_ lets admitToTls find the ticket from the slot alone.
    if (stranger) bySlot_.emplace(stranger.get(), ticket);
    // One that asked the gate before it was added holds TLS state already; one
    // whose first record is whole but that waits for its turn does not. A
    // connection of no known source asks no gate: it is heard once it has sent.
    if (stranger ? stranger->beganTls() : channel->hasSentAnything()) {
      heard_.insert(ticket);
    } else if (!channel->hasSentAnything()) {
      silent_.insert(ticket);
    }
    const Entry& entry = entries_.emplace(ticket, Entry{channel, std::move(stranger), timer, false, {}}).first->second;
    // The source's spared count is given with the place, so a remembered address's first few do
    // not count towards how many it holds.
    waiting_.add(ticket, sourceOf(entry), *channel, sparedOf(sourceOf(entry)));
    // The new ticket is spared, so it is evicted only when no other candidate exists.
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
    // A slot with no ticket yet belongs to a connection not added; add will see beganTls and count
    // it heard.
    if (found == bySlot_.end()) return true;
    const std::uint64_t ticket = found->second;
    auto entry = entries_.find(ticket);
    // An entry in hand stays out of heard_, since it holds no place while in hand.
    if (entry != entries_.end() && !entry->second.inHand) {
      silent_.erase(ticket);
      heard_.insert(ticket);
    }
    evicted = evictLocked(ticket);
    return true;
  });
  for (Entry& entry : evicted) drop(entry);
  return admitted;
}

PendingHandshakes::Entries::iterator PendingHandshakes::oldestSilentLocked(std::optional<std::uint64_t> spared) {
  // silent_ is ordered by ticket, so the first still-silent one found is the oldest.
  for (auto silent = silent_.begin(); silent != silent_.end();) {
    auto entry = entries_.find(*silent);
    if (entry->first == spared) {
      ++silent;
      continue;
    }
    if (!entry->second.channel->hasSentAnything()) return entry;
    // Its first record is whole: it waits for its turn to ask the gate, or, asking
    // none, it is heard.
    if (!entry->second.stranger) heard_.insert(*silent);
    // A stranger found to have sent leaves silent_ but, unless it has no source, goes into no set
    // until the gate admits it.
    silent = silent_.erase(silent);
  }
  return entries_.end();
}

PendingHandshakes::Entries::iterator PendingHandshakes::stalestLocked(const std::set<std::uint64_t>& among,
                                                                      std::optional<std::uint64_t> spared) {
  // Ties keep the first found; among is ordered by ticket, so the oldest wins a tie.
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

// Example: heard A×3 and B×2 with A spared 2 counts A as 1 and B as 2, so B's tickets are the
// busiest.
PendingHandshakes::Entries::iterator PendingHandshakes::stalestInTlsLocked(std::optional<std::uint64_t> spared) {
  std::unordered_map<std::string_view, std::size_t> held;
  for (std::uint64_t ticket : heard_) ++held[sourceOf(entries_.find(ticket)->second)];
  // A remembered address is ranked by what it holds beyond its spared places.
  std::size_t most = 0;
  for (auto& [source, count] : held) {
    // Subtracting at most the count keeps it from wrapping below zero; an unknown (empty) source
    // is spared nothing.
    count -= std::min(count, sparedOf(std::string(source)));
    most = std::max(most, count);
  }
  std::set<std::uint64_t> busiest;
  for (std::uint64_t ticket : heard_) {
    if (held[sourceOf(entries_.find(ticket)->second)] == most) busiest.insert(ticket);
  }
  auto stalest = stalestLocked(busiest, spared);
  // If the busiest hold only the spared ticket, the stalest of all the heard is taken instead.
  return stalest != entries_.end() ? stalest : stalestLocked(heard_, spared);
}

// Example: with silenceGrace of 500 ms, an oldest silent one waiting 300 ms is passed over for the
// busiest sources' stalest.
PendingHandshakes::Entries::iterator PendingHandshakes::waitingCandidateLocked(std::optional<std::uint64_t> spared) {
  const auto now = std::chrono::steady_clock::now();
  // This call may also move entries out of silent_ as a side effect.
  auto silent = oldestSilentLocked(spared);
  if (silent != entries_.end() && now - silent->second.channel->waitingSince() > silenceGrace) return silent;
  // The stalest of the sources holding the most places: a phone holds one, and
  // keeps it while any source holds more.
  auto stalest = waiting_.stalestOfTheBusiest(spared);
  return stalest ? entries_.find(*stalest) : entries_.end();
}

const std::string& PendingHandshakes::sourceOf(const Entry& entry) {
  // The static empty string keeps the returned reference valid for entries without a stranger.
  static const std::string unknown;
  return entry.stranger ? entry.stranger->source() : unknown;
}

std::size_t PendingHandshakes::sparedOf(const std::string& source) const {
  return admitted_ && !source.empty() ? admitted_->spared(source) : 0;
}

// Removes the ticket from every index and releases its in-hand count, but neither cancels nor
// closes: the caller drops it.
PendingHandshakes::Entry PendingHandshakes::extractLocked(Entries::iterator it) {
  silent_.erase(it->first);
  heard_.erase(it->first);
  waiting_.remove(it->first);
  Entry entry = std::move(it->second);
  entries_.erase(it);
  if (entry.stranger) bySlot_.erase(entry.stranger.get());
  if (entry.inHand) --inHand_;
  return entry;
}

// The heard limit is checked before the waiting limit, and the loop runs until both hold; `spared`
// is taken only when no other candidate exists.
std::vector<PendingHandshakes::Entry> PendingHandshakes::evictLocked(std::optional<std::uint64_t> spared) {
  std::vector<Entry> evicted;
  for (;;) {
    auto victim = entries_.end();
    if (heard_.size() > limits_.heard) {
      victim = stalestInTlsLocked(spared);
    } else if (waiting_.size() > limits_.waiting) {
      victim = waitingCandidateLocked(spared);
    } else {
      break;
    }
    if (victim == entries_.end() && spared) victim = entries_.find(*spared);
    // No candidate and no spared ticket: eviction stops even if a limit is still exceeded.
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
    // Example: with limit 16 and 16 in hand, the 17th is taken out and closed, and false is
    // returned.
    if (inHand_ >= limits_.inHand) {
      refused = extractLocked(found);
      return false;
    }
    found->second.inHand = true;
    ++inHand_;
    // Leaving every set means it holds no place and cannot be chosen for eviction.
    waiting_.remove(ticket);
    silent_.erase(ticket);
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
    // Its own place is gone while it is in hand; the address's others keep theirs now.
    if (admitted_ && !sourceOf(claimed->second).empty()) {
      admitted_->admit(device, sourceOf(claimed->second));
      // The address now counts as admitted, so waiting_ is told its new spared count.
      waiting_.spare(sourceOf(claimed->second), sparedOf(sourceOf(claimed->second)));
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The next iterator is taken first because extractLocked erases the current one.
      auto next = std::next(it);
      // Only other entries in hand for the same device are replaced; the device is recorded only
      // here.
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
    waiting_.add(ticket, sourceOf(found->second), *found->second.channel, sparedOf(sourceOf(found->second)));
    heard_.insert(ticket);
    // Nothing is spared, so the entry just returned may itself be the one evicted.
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
  // The handshake is over, so the timer is stopped but the channel is left open.
  if (auto entry = take(ticket)) entry->timer.cancel();
}

void PendingHandshakes::expire(std::uint64_t ticket) {
  // Called by the timer itself, so only the channel needs closing.
  if (auto entry = take(ticket)) entry->channel->close();
}

void PendingHandshakes::closeAll() {
  std::map<std::uint64_t, Entry> entries;
  withLock(mutex_, [&] {
    // With closed_ set, a later add closes its connection at once and admitToTls returns false.
    closed_ = true;
    entries.swap(entries_);
    inHand_ = 0;
    waiting_.clear();
    silent_.clear();
    heard_.clear();
    bySlot_.clear();
  });
  for (auto& [ticket, entry] : entries) drop(entry);
}

void PendingHandshakes::drop(Entry& entry) {
  entry.timer.cancel();
  entry.channel->close();
}

std::size_t PendingHandshakes::count() const {
  // Counts entries in hand as well as those waiting.
  return withLock(mutex_, [&] { return entries_.size(); });
}

}  // namespace vemora
