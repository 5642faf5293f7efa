#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "MacHostCore/Transport/AdmittedAddresses.hpp"

namespace vemora {

// The turns the TLS handshakes of one listener's strangers take on the thread
// they share with everything else. What a stranger sends before its handshake is
// done costs the host work that costs the sender nothing (a ClientHello, a key
// exchange and a signature), so each such step waits for its turn: one step at a
// time, a few back to back for at most 2 ms, each turn posted behind whatever
// else waits on its thread by then. A flood of handshakes then delays an
// admitted phone's commands by one turn at most, and takes only the time nothing
// else wants.
//
// Two kinds of step. An opening makes a stranger's TLS state and so begins the
// key exchange that follows: openings are bounded in number a second (a few may
// come at once), so that under a flood the handshakes the host has begun last
// long enough for a distant phone to answer before newer ones take their places
// (see PendingHandshakes), and the thread keeps time for the connections
// themselves. Which source's opening goes next is judged by what each source has
// done: first an address a trusted phone was admitted from (AdmittedAddresses)
// while it owes no handshake it began, then the one with the fewest handshakes
// begun lately that never came to an end (a phone finishes its handshakes; a
// stalled stranger does not, and each of those counts for a while), then the one
// whose last opening is the oldest, then the freshest standing. A continuation
// is every later step of a handshake begun (the ClientHello read into TLS, what
// answers the host's flight): the host has paid for that handshake, so
// continuations run before any opening, the freshest standing first (a step's
// standing is its stranger's, from the handshake's own last step: a byte, a
// record or a fragment earns nothing, so a stranger dripping its handshake
// keeps the standing it had and waits behind a phone that answered); but no
// source has two steps in a row while another's waits, so a flood's handshakes
// under way, each a key exchange, do not keep a phone's opening waiting.
class HandshakeTurns : public std::enable_shared_from_this<HandshakeTurns> {
 public:
  // `openingsPerSecond` 0: openings are not bounded. Waits for the next opening
  // allowed run on `executor`. The openings of `admitted`'s addresses (none: no
  // address has standing) go first as the rules above say.
  static std::shared_ptr<HandshakeTurns> make(asio::any_io_executor executor, double openingsPerSecond = 0,
                                              std::shared_ptr<const AdmittedAddresses> admitted = nullptr);

  enum class Kind { opening, continuation };

  // Runs `step` on `executor` in its turn, as the rules above say; `standing` is
  // the time of its stranger's last step (HostRuntimeChannel::waitingSince).
  // Returns the step's ticket. From any thread. A step that throws still ends.
  std::uint64_t take(const std::string& source, Kind kind, std::chrono::steady_clock::time_point standing,
                     asio::any_io_executor executor, std::function<void()> step);

  // The step of `ticket`, if it still waits, is posted now, out of turn: its
  // stranger is closing, and the step that fails it costs next to nothing and
  // frees what it holds. From any thread.
  void hurry(std::uint64_t ticket);

  // A handshake of `source` that an opening began has come to its end: the
  // source owes one fewer. From any thread.
  void finished(const std::string& source);

  HandshakeTurns(asio::any_io_executor executor, double openingsPerSecond,
                 std::shared_ptr<const AdmittedAddresses> admitted);

 private:
  using Clock = std::chrono::steady_clock;
  struct Step {
    asio::any_io_executor executor;
    std::function<void()> run;
  };
  struct Waiting {
    std::uint64_t ticket;
    Clock::time_point standing;
    Step step;
  };
  // The waiting steps of one kind by source, the stalest standing first; a source
  // with none waiting is removed.
  using Sources = std::map<std::string, std::deque<Waiting>, std::less<>>;
  // What a source has done lately.
  struct Record {
    // Handshakes begun and not finished, fading by half every kUnfinishedHalfLife.
    double unfinished = 0;
    Clock::time_point since;
    Clock::time_point lastOpening;
  };

  // The next step, if one may run now: runs it (right behind the step that just
  // ran when `mayContinueTurn` and the turn is not over) or, when only openings
  // wait and none is allowed yet, waits for the next one allowed. Called with no
  // step running.
  void next(bool mayContinueTurn);
  void start(Step step, bool sameTurn);
  // Under the lock. The source of `sources` with the freshest standing (other
  // than the last step's, if `otherThanLast`); end() when none.
  Sources::iterator freshestLocked(Sources& sources, bool otherThanLast);
  // Whether an opening may run now.
  bool openingAllowedLocked(Clock::time_point now);
  // Waits for the next opening allowed, then goes on.
  void awaitAllowanceLocked(Clock::time_point now);
  // The opening to run now, as the rules above choose, counted against its source.
  Sources::iterator openingLocked(Clock::time_point now);
  // Under the lock: the source's unfinished handshakes as of `now`.
  double unfinishedLocked(const std::string& source, Clock::time_point now) const;
  void forgetOldRecordsLocked(Clock::time_point now);

  const double openingsPerSecond_;
  const std::shared_ptr<const AdmittedAddresses> admitted_;
  asio::steady_timer nextOpening_;
  std::mutex mutex_;
  bool running_ = false;
  std::uint64_t nextTicket_ = 0;
  Sources openings_;
  Sources continuations_;
  // Where each waiting step is.
  std::unordered_map<std::uint64_t, std::pair<Sources*, std::string>> placeOf_;
  // The source whose step ran last.
  std::string lastSource_;
  // When the turn under way began, and how many steps it ran.
  Clock::time_point turnStart_;
  int stepsThisTurn_ = 0;
  // Openings allowed now (a few may be saved up), as of `allowanceAt_`.
  double allowance_ = 0;
  Clock::time_point allowanceAt_;
  // Only openings wait, for the next one allowed; the wait under way.
  bool waitingForAllowance_ = false;
  std::uint64_t allowanceWait_ = 0;
  std::unordered_map<std::string, Record> records_;
  std::size_t openingsSinceForgetting_ = 0;
};

}  // namespace vemora
