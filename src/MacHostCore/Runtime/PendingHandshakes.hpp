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
#include <unordered_map>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Runtime/WaitingPlaces.hpp"
#include "MacHostCore/Transport/AdmittedAddresses.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"

namespace vemora {

// The strangers (see StrangerLimit) of one start of the runtime, from their
// accept to the host hello: they are bounded in time (each is closed when its
// handshake takes too long) and in number, so idle or slow connections cannot
// pile up, and each is judged by what it has done, never by when it came.
//
// A stranger is silent until its first TLS record is whole (a byte, or part of a
// record, is no more): silent, it costs a socket; once heard, it waits for its
// turn to make TLS state (see HandshakeTurns), still costing little, and holds
// TLS state only once its turn has come, as many as the places for them allow:
// beyond those places the stalest other one of the source (an address) holding
// the most is closed, so that one address flooding handshakes takes the places
// only of its own. Beyond the waiting places, one is closed: a silent one first,
// the oldest, once it has been silent longer than a phone's first record can lag
// its connection through a relay (silenceGrace); otherwise, among the rest (the
// heard, and the silent younger than that) of the sources holding the most
// waiting places, the stalest: the one that has kept the host waiting longest
// since its last step (the handshake's own, or a whole frame: see
// HostRuntimeChannel::waitingSince), also while what it sent waits for the
// host's turn (a step the host cannot take soon is worth no more than one never
// sent). A phone answers within a round trip at each step, a stalled or dripping
// stranger never does; and a phone holds one place, so it keeps it while any
// address holds more. An address a trusted phone was admitted from
// (AdmittedAddresses) keeps a few of its strangers in each kind of place: only
// those beyond them count towards how many it holds. Nor is a connection closed
// by its own arrival while another may go.
//
// One whose first message is in hand (a pairing or a resume under way, whose
// answer would be lost) is never chosen. Those in hand are bounded too: a first
// message beyond their limit is not handled and its connection is closed, so
// that a flood costs a phone at most a try, never what the host already did for
// it; and a device holds at most one connection in hand, its newer one replacing
// the older. Once closed (the runtime stops) it closes whatever is added.
class PendingHandshakes : public std::enable_shared_from_this<PendingHandshakes> {
 public:
  static constexpr std::chrono::seconds defaultTimeout{60};
  static constexpr std::size_t defaultInHandLimit = 16;
  // A phone's first TLS record follows its connection within milliseconds, even
  // through a relay that connects first and passes the phone's bytes later.
  static constexpr std::chrono::milliseconds silenceGrace{500};

  struct Limits {
    // Strangers waiting, silent or heard, not in hand.
    std::size_t waiting;
    // Among them, those that hold TLS state: heard and let in by the gate.
    std::size_t heard;
    // Strangers whose first message is in hand.
    std::size_t inHand;
  };

  // `sleep` times each handshake. A granted device's address is remembered in
  // `admitted` (none: nothing is), whose addresses keep a few places.
  static std::shared_ptr<PendingHandshakes> make(asio::any_io_executor executor, std::chrono::nanoseconds timeout,
                                                 Limits limits, SleepFunction sleep = sleepFor,
                                                 std::shared_ptr<AdmittedAddresses> admitted = nullptr);

  // Starts timing the connection's handshake; returns its ticket. `stranger` (may
  // be none: a connection of no known source) tells its source. Once closed, the
  // connection is closed at once.
  std::uint64_t add(std::shared_ptr<HostRuntimeChannel> channel,
                    std::shared_ptr<const StrangerLimit::Slot> stranger = nullptr);
  // The first TLS record of `stranger`'s connection is whole: it may make its TLS
  // state, and beyond the places for the heard the stalest other one is closed.
  // False once closed. A connection not yet added is counted once it is.
  bool admitToTls(const StrangerLimit::Slot& stranger);
  // The connection's first message is to be handled: from now on it is not
  // evicted. False when it may not be: it has been closed meanwhile, or as many
  // are in hand already, and then this closes it.
  bool beginHandling(std::uint64_t ticket);
  // The connection in hand is `device`'s, whose pairing or resume was granted:
  // an older connection of the device still in hand is closed, and the address
  // it came from is remembered as the device's.
  void claimForDevice(std::uint64_t ticket, const std::string& device);
  // Its first message has been answered and nothing more is read: it waits again
  // among the heard strangers, as stale as its first message, until it is
  // evicted, its time is up or the phone goes.
  void endHandling(std::uint64_t ticket);
  // The handshake is over (done, or the connection ended): the timer stops.
  void remove(std::uint64_t ticket);
  // Closes every connection still in its handshake, and every one added later.
  void closeAll();

  std::size_t count() const;

  PendingHandshakes(asio::any_io_executor executor, std::chrono::nanoseconds timeout, Limits limits,
                    SleepFunction sleep, std::shared_ptr<AdmittedAddresses> admitted);

 private:
  struct Entry {
    std::shared_ptr<HostRuntimeChannel> channel;
    std::shared_ptr<const StrangerLimit::Slot> stranger;
    TaskHandle timer;
    bool inHand = false;
    // Set once its pairing or resume has been granted.
    std::string device;
  };
  using Entries = std::map<std::uint64_t, Entry>;

  std::optional<Entry> take(std::uint64_t ticket);
  void expire(std::uint64_t ticket);
  // Removes entries not in hand beyond the places, as the rule above chooses,
  // `spared` (if any) last; the caller drops them outside the lock.
  std::vector<Entry> evictLocked(std::optional<std::uint64_t> spared);
  // The first of silent_ other than `spared` that is still silent; those found
  // to have sent on the way leave it, and those that ask no gate (no source)
  // move to heard_. entries_.end() when none is.
  Entries::iterator oldestSilentLocked(std::optional<std::uint64_t> spared);
  // The one of `among` that has kept the host waiting longest, other than
  // `spared`; entries_.end() when none is.
  Entries::iterator stalestLocked(const std::set<std::uint64_t>& among, std::optional<std::uint64_t> spared);
  // The one to evict when all TLS places are taken: the stalest of the source
  // holding the most of them that count (a remembered address's spared ones do
  // not), other than `spared`.
  Entries::iterator stalestInTlsLocked(std::optional<std::uint64_t> spared);
  // The address an entry's stranger comes from; empty when unknown.
  static const std::string& sourceOf(const Entry& entry);
  // How many of the source's strangers keep their places (AdmittedAddresses).
  std::size_t sparedOf(const std::string& source) const;
  // The one to evict when all waiting places are taken.
  Entries::iterator waitingCandidateLocked(std::optional<std::uint64_t> spared);
  // Takes the entry out of the set.
  Entry extractLocked(Entries::iterator it);
  // Stops the entry's timer and closes its connection.
  static void drop(Entry& entry);

  asio::any_io_executor executor_;
  std::chrono::nanoseconds timeout_;
  Limits limits_;
  SleepFunction sleep_;
  const std::shared_ptr<AdmittedAddresses> admitted_;
  mutable std::mutex mutex_;
  std::uint64_t nextTicket_ = 0;
  std::size_t inHand_ = 0;
  bool closed_ = false;
  Entries entries_;  // by ticket, so the oldest comes first
  // The entries not in hand, each holding a waiting place.
  WaitingPlaces waiting_;
  // Among them, those that may not have sent anything yet, oldest first (one may
  // turn out to have sent when looked at), and those that hold TLS state, heard.
  // The rest wait for their turn to ask the gate.
  std::set<std::uint64_t> silent_;
  std::set<std::uint64_t> heard_;
  // The tickets of the entries whose slots may ask the gate.
  std::unordered_map<const StrangerLimit::Slot*, std::uint64_t> bySlot_;
};

}  // namespace vemora
