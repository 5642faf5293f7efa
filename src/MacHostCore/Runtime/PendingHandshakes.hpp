#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"

namespace vemora {

// The strangers (see StrangerLimit) of one start of the runtime, from their
// accept to the host hello: they are bounded in time (each is closed when its
// handshake takes too long) and in number, so idle or slow connections cannot
// pile up. Beyond the number that may wait for their first message to be handled,
// one is closed, by what it has shown: the oldest that has sent nothing yet,
// then the oldest of the source that holds the most, so that one machine flooding
// costs only itself. A phone's first bytes come right behind its connection, so
// it is silent for a moment only, and as the newest silent one the last of them
// to go; nor is a connection closed by its own arrival while another may go. One
// whose first message is in hand (a pairing or a resume under way, whose answer
// would be lost) is never chosen. Those in hand are bounded too: a first message
// beyond their limit is not handled and its connection is closed, so that a flood
// costs a phone at most a try, never what the host already did for it; and a
// device holds at most one connection in hand, its newer one replacing the older.
// Once closed (the runtime stops) it closes whatever is added.
class PendingHandshakes : public std::enable_shared_from_this<PendingHandshakes> {
 public:
  static constexpr std::chrono::seconds defaultTimeout{60};
  static constexpr std::size_t defaultInHandLimit = 16;

  struct Limits {
    // Strangers waiting for their first message to be handled.
    std::size_t waiting;
    // Strangers whose first message is in hand.
    std::size_t inHand;
  };

  // `sleep` times each handshake.
  static std::shared_ptr<PendingHandshakes> make(asio::any_io_executor executor, std::chrono::nanoseconds timeout,
                                                 Limits limits, SleepFunction sleep = sleepFor);

  // Starts timing the connection's handshake; returns its ticket. `stranger` (may
  // be none: a connection of no known source) tells its source. Once closed, the
  // connection is closed at once.
  std::uint64_t add(std::shared_ptr<HostRuntimeChannel> channel,
                    std::shared_ptr<const StrangerLimit::Slot> stranger = nullptr);
  // The connection's first message is to be handled: from now on it is not
  // evicted. False when it may not be: it has been closed meanwhile, or as many
  // are in hand already, and then this closes it.
  bool beginHandling(std::uint64_t ticket);
  // The connection in hand is `device`'s: an older connection of the device
  // still in hand is closed.
  void claimForDevice(std::uint64_t ticket, const std::string& device);
  // Its first message has been answered and nothing more is read: it waits again
  // among the strangers, in the order it came (older ones are evicted before it),
  // until it is evicted, its time is up or the phone goes.
  void endHandling(std::uint64_t ticket);
  // The handshake is over (done, or the connection ended): the timer stops.
  void remove(std::uint64_t ticket);
  // Closes every connection still in its handshake, and every one added later.
  void closeAll();

  std::size_t count() const;

  PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout, Limits limits,
                    SleepFunction sleep);

 private:
  struct Entry {
    std::shared_ptr<HostRuntimeChannel> channel;
    std::shared_ptr<const StrangerLimit::Slot> stranger;
    TaskHandle timer;
    bool inHand = false;
    // Set once its pairing or resume has been granted.
    std::string device;
    // Its source's count in bySource_.
    std::map<std::string, std::size_t, std::less<>>::iterator sourceCount{};

    const std::string& source() const;
  };

  std::optional<Entry> take(std::uint64_t ticket);
  void expire(std::uint64_t ticket);
  // Removes entries not in hand beyond the limit, as the rule above chooses,
  // the one `arriving` (if any) last; the caller drops them outside the lock.
  std::vector<Entry> evictLocked(std::optional<std::uint64_t> arriving = std::nullopt);
  // The entry not in hand to evict first, other than `spared`; entries_.end()
  // when none is.
  std::map<std::uint64_t, Entry>::iterator evictionCandidateLocked(std::optional<std::uint64_t> spared);
  // Takes the entry out of the set.
  Entry extractLocked(std::map<std::uint64_t, Entry>::iterator it);
  // Stops the entry's timer and closes its connection.
  static void drop(Entry& entry);

  asio::any_io_executor executor_;
  std::chrono::nanoseconds timeout_;
  Limits limits_;
  SleepFunction sleep_;
  mutable std::mutex mutex_;
  std::uint64_t nextTicket_ = 0;
  std::size_t inHand_ = 0;
  bool closed_ = false;
  std::map<std::uint64_t, Entry> entries_;  // by ticket, so the oldest comes first
  // How many entries each source holds.
  std::map<std::string, std::size_t, std::less<>> bySource_;
  // The tickets of the entries not in hand that have not been seen to send
  // anything, oldest first: one that has is looked at no more.
  std::set<std::uint64_t> unheard_;
};

}  // namespace vemora
