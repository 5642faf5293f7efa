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
    while (entries_.size() > limit_) {
      evicted.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
  });
  for (Entry& entry : evicted) {
    entry.timer.cancel();
    entry.channel->close();
  }
  return ticket;
}

std::optional<PendingHandshakes::Entry> PendingHandshakes::take(std::uint64_t ticket) {
  return withLock(mutex_, [&]() -> std::optional<Entry> {
    auto found = entries_.find(ticket);
    if (found == entries_.end()) return std::nullopt;
    Entry entry = std::move(found->second);
    entries_.erase(found);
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
  withLock(mutex_, [&] { entries.swap(entries_); });
  for (auto& [ticket, entry] : entries) {
    entry.timer.cancel();
    entry.channel->close();
  }
}

std::size_t PendingHandshakes::count() const {
  return withLock(mutex_, [&] { return entries_.size(); });
}

}  // namespace vemora
