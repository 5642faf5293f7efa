#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// Connections that have not yet been answered with a host hello are strangers:
// they are bounded in time (each is closed when its handshake takes too long) and
// in number, so idle or slow connections cannot pile up. Beyond the limit the
// oldest stranger waiting for its first message to be handled is closed; one whose
// first message is in hand (a pairing or a resume under way, whose answer would
// be lost) is never chosen. Those in hand are bounded by the same limit: a first
// message beyond it is not handled and its connection is closed, so that a flood
// costs a phone at most a try, never what the host already did for it.
class PendingHandshakes : public std::enable_shared_from_this<PendingHandshakes> {
 public:
  static constexpr std::chrono::seconds defaultTimeout{60};
  static constexpr std::size_t defaultLimit = 16;

  // `sleep` times each handshake.
  static std::shared_ptr<PendingHandshakes> make(asio::any_io_executor executor,
                                                 std::chrono::nanoseconds timeout = defaultTimeout,
                                                 std::size_t limit = defaultLimit, SleepFunction sleep = sleepFor);

  // Starts timing the connection's handshake; returns its ticket.
  std::uint64_t add(std::shared_ptr<HostRuntimeChannel> channel);
  // The connection's first message is to be handled: from now on it is not
  // evicted. False when it may not be: it has been closed meanwhile, or as many
  // are in hand already, and then this closes it.
  bool beginHandling(std::uint64_t ticket);
  // Its first message has been answered and nothing more is read: it waits again
  // among the strangers, in the order it came (older ones are evicted before it),
  // until it is evicted, its time is up or the phone goes.
  void endHandling(std::uint64_t ticket);
  // The handshake is over (done, or the connection ended): the timer stops.
  void remove(std::uint64_t ticket);
  // Closes every connection still in its handshake.
  void closeAll();

  std::size_t count() const;

  PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout, std::size_t limit,
                    SleepFunction sleep);

 private:
  struct Entry {
    std::shared_ptr<HostRuntimeChannel> channel;
    TaskHandle timer;
    bool inHand = false;
  };

  std::optional<Entry> take(std::uint64_t ticket);
  void expire(std::uint64_t ticket);
  // Removes the oldest entries not in hand beyond the limit; the caller drops them
  // outside the lock.
  std::vector<Entry> evictLocked();
  // Stops the entry's timer and closes its connection.
  static void drop(Entry& entry);

  asio::any_io_executor executor_;
  std::chrono::nanoseconds timeout_;
  std::size_t limit_;
  SleepFunction sleep_;
  mutable std::mutex mutex_;
  std::uint64_t nextTicket_ = 0;
  std::size_t inHand_ = 0;
  std::map<std::uint64_t, Entry> entries_;  // by ticket, so the oldest comes first
};

}  // namespace vemora
