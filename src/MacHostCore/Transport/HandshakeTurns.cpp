#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <asio/post.hpp>

#include <optional>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

std::shared_ptr<HandshakeTurns> HandshakeTurns::make() { return std::make_shared<HandshakeTurns>(); }

void HandshakeTurns::take(const std::string& source, asio::any_io_executor executor, std::function<void()> step) {
  Step taken{std::move(executor), std::move(step)};
  const bool now = withLock(mutex_, [&] {
    if (!running_) {
      running_ = true;
      lastSource_ = source;
      return true;
    }
    waiting_[source].push_back(std::move(taken));
    return false;
  });
  if (now) start(std::move(taken));
}

void HandshakeTurns::start(Step step) {
  // Posted, never run inline: whatever already waits on the thread goes first.
  asio::post(step.executor, [self = shared_from_this(), run = std::move(step.run)] {
    struct TurnEnd {
      HandshakeTurns& turns;
      ~TurnEnd() { turns.next(); }
    } end{*self};
    run();
  });
}

void HandshakeTurns::next() {
  std::optional<Step> step = withLock(mutex_, [&]() -> std::optional<Step> {
    if (waiting_.empty()) {
      running_ = false;
      return std::nullopt;
    }
    auto source = waiting_.upper_bound(lastSource_);
    if (source == waiting_.end()) source = waiting_.begin();
    lastSource_ = source->first;
    Step first = std::move(source->second.front());
    source->second.pop_front();
    if (source->second.empty()) waiting_.erase(source);
    return first;
  });
  if (step) start(std::move(*step));
}

}  // namespace vemora
