#pragma once

#include <asio/any_io_executor.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vemora {

// The turns the TLS handshakes of one listener's strangers take on the thread
// they share with everything else. What a stranger sends before its handshake is
// done costs the host work that costs the sender nothing (a ClientHello, a key
// exchange and a signature), so each such step waits for its turn: one step at a
// time, each posted behind whatever else waits on its thread by then. A flood of
// handshakes then delays an admitted phone's commands by one step at most, and
// takes only the time nothing else wants. Sources take turns round, each with the
// steps it holds in the order they came, so an address that floods gets a turn
// no more often than a phone's.
class HandshakeTurns : public std::enable_shared_from_this<HandshakeTurns> {
 public:
  static std::shared_ptr<HandshakeTurns> make();

  // Runs `step` on `executor` in its turn: posted at once when no step runs,
  // otherwise once the steps of the sources whose turn comes before have run.
  // From any thread. A step that throws still ends its turn.
  void take(const std::string& source, asio::any_io_executor executor, std::function<void()> step);

 private:
  struct Step {
    asio::any_io_executor executor;
    std::function<void()> run;
  };

  void start(Step step);
  // The turn of the step that ran is over: the next source's first step runs.
  void next();

  std::mutex mutex_;
  bool running_ = false;
  // By source; a source whose steps have all run is removed.
  std::map<std::string, std::deque<Step>, std::less<>> waiting_;
  // The source whose step ran last: the next turn is the following source's.
  std::string lastSource_;
};

}  // namespace vemora
