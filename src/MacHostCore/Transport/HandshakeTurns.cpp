#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

// A turn: steps back to back until it has lasted this long, or this many ran.
constexpr auto kTurnTime = std::chrono::milliseconds(2);
constexpr int kMostStepsPerTurn = 8;

}  // namespace

std::shared_ptr<HandshakeTurns> HandshakeTurns::make() { return std::make_shared<HandshakeTurns>(); }

std::uint64_t HandshakeTurns::take(const std::string& source, Kind kind, asio::any_io_executor executor,
                                   std::function<void()> step) {
  Step taken{std::move(executor), std::move(step)};
  std::uint64_t ticket = 0;
  const bool now = withLock(mutex_, [&] {
    ticket = nextTicket_++;
    if (!running_) {
      running_ = true;
      lastSource_ = source;
      return true;
    }
    Sources& sources = kind == Kind::answer ? answers_ : openings_;
    sources[source].push_back({ticket, std::chrono::steady_clock::now(), std::move(taken)});
    placeOf_.emplace(ticket, std::pair(&sources, source));
    return false;
  });
  if (now) start(std::move(taken), false);
  return ticket;
}

void HandshakeTurns::hurry(std::uint64_t ticket) {
  std::optional<Step> hurried = withLock(mutex_, [&]() -> std::optional<Step> {
    auto found = placeOf_.find(ticket);
    if (found == placeOf_.end()) return std::nullopt;
    Sources& sources = *found->second.first;
    auto source = sources.find(found->second.second);
    placeOf_.erase(found);
    auto step = std::find_if(source->second.begin(), source->second.end(),
                             [&](const Waiting& waiting) { return waiting.ticket == ticket; });
    Step out = std::move(step->step);
    source->second.erase(step);
    if (source->second.empty()) sources.erase(source);
    return out;
  });
  if (hurried) asio::post(hurried->executor, std::move(hurried->run));
}

void HandshakeTurns::start(Step step, bool sameTurn) {
  auto runStep = [self = shared_from_this(), run = std::move(step.run), sameTurn] {
    withLock(self->mutex_, [&] {
      if (!sameTurn) {
        self->turnStart_ = std::chrono::steady_clock::now();
        self->stepsThisTurn_ = 0;
      }
      ++self->stepsThisTurn_;
    });
    struct StepEnd {
      HandshakeTurns& turns;
      ~StepEnd() { turns.next(); }
    } end{*self};
    run();
  };
  // A new turn is posted, never run inline: whatever already waits on the thread
  // goes first. Within a turn the next step follows at once, where its strand lets it.
  if (sameTurn) {
    asio::dispatch(step.executor, std::move(runStep));
  } else {
    asio::post(step.executor, std::move(runStep));
  }
}

void HandshakeTurns::next() {
  bool sameTurn = false;
  std::optional<Step> step = withLock(mutex_, [&]() -> std::optional<Step> {
    if (openings_.empty() && answers_.empty()) {
      running_ = false;
      return std::nullopt;
    }
    Sources& sources = answers_.empty() ? openings_ : answers_;
    // The source with the freshest step, other than the last one's while another waits.
    auto chosen = sources.end();
    for (auto source = sources.begin(); source != sources.end(); ++source) {
      if (source->first == lastSource_ && sources.size() > 1) continue;
      if (chosen == sources.end() || source->second.back().taken > chosen->second.back().taken) chosen = source;
    }
    lastSource_ = chosen->first;
    Step freshest = std::move(chosen->second.back().step);
    placeOf_.erase(chosen->second.back().ticket);
    chosen->second.pop_back();
    if (chosen->second.empty()) sources.erase(chosen);
    sameTurn = stepsThisTurn_ < kMostStepsPerTurn && std::chrono::steady_clock::now() - turnStart_ < kTurnTime;
    return freshest;
  });
  if (step) start(std::move(*step), sameTurn);
}

}  // namespace vemora
