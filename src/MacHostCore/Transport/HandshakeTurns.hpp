#pragma once

#include <asio/any_io_executor.hpp>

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
// Which step goes next: an answer first, a record that came after the host's own
// flight (it cost the peer a round trip, which a replayed ClientHello does not,
// and the host has already paid the key exchange it finishes); then the
// freshest, as the stalest stranger is the first to go. A phone answers within a
// round trip, so its steps are fresh; when more steps come than the host can
// work through, those of stalled strangers sink, and the strangers are closed
// before their steps come up. No source has two steps in a row while another
// waits, so one address flooding cannot crowd out a phone's.
class HandshakeTurns : public std::enable_shared_from_this<HandshakeTurns> {
 public:
  static std::shared_ptr<HandshakeTurns> make();

  enum class Kind { opening, answer };

  // Runs `step` on `executor` in its turn: posted at once when no step runs,
  // otherwise once no answer and no fresher step of `kind` of another source
  // waits. Returns the step's ticket. From any thread. A step that throws still
  // ends.
  std::uint64_t take(const std::string& source, Kind kind, asio::any_io_executor executor, std::function<void()> step);

  // The step of `ticket`, if it still waits, is posted now, out of turn: its
  // stranger is closing, and the step that fails it costs next to nothing and
  // frees what it holds. From any thread.
  void hurry(std::uint64_t ticket);

 private:
  struct Step {
    asio::any_io_executor executor;
    std::function<void()> run;
  };
  struct Waiting {
    std::uint64_t ticket;
    std::chrono::steady_clock::time_point taken;
    Step step;
  };

  // `sameTurn`: right behind the step that just ran.
  void start(Step step, bool sameTurn);
  // The step that ran is over: the next one runs.
  void next();

  // The waiting steps of one kind by source, oldest first; a source with none
  // waiting is removed.
  using Sources = std::map<std::string, std::deque<Waiting>, std::less<>>;

  std::mutex mutex_;
  bool running_ = false;
  std::uint64_t nextTicket_ = 0;
  Sources openings_;
  Sources answers_;
  // Where each waiting step is.
  std::unordered_map<std::uint64_t, std::pair<Sources*, std::string>> placeOf_;
  // The source whose step ran last.
  std::string lastSource_;
  // When the turn under way began, and how many steps it ran.
  std::chrono::steady_clock::time_point turnStart_;
  int stepsThisTurn_ = 0;
};

}  // namespace vemora
