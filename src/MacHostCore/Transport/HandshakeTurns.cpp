#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

// A turn: steps back to back until it has lasted this long, or this many ran.
constexpr auto kTurnTime = std::chrono::milliseconds(2);
constexpr int kMostStepsPerTurn = 8;
// Openings that may come at once (phones reconnecting together after the
// network came back), beyond the rate.
constexpr double kOpeningsAtOnce = 8;
// How long an unfinished handshake counts against its source: half as much after
// this long. A stalled stranger has long gone by then (see PendingHandshakes).
constexpr std::chrono::seconds kUnfinishedHalfLife{10};
// A source's record is forgotten once it has opened nothing for this long (it
// has faded to nothing by then); looked for every so many openings.
constexpr std::chrono::minutes kRecordKept{2};
constexpr std::size_t kOpeningsBetweenForgetting = 1024;

}  // namespace

std::shared_ptr<HandshakeTurns> HandshakeTurns::make(asio::any_io_executor executor, double openingsPerSecond,
                                                     std::shared_ptr<const AdmittedAddresses> admitted) {
  return std::make_shared<HandshakeTurns>(std::move(executor), openingsPerSecond, std::move(admitted));
}

HandshakeTurns::HandshakeTurns(asio::any_io_executor executor, double openingsPerSecond,
                               std::shared_ptr<const AdmittedAddresses> admitted)
    : openingsPerSecond_(openingsPerSecond),
      admitted_(std::move(admitted)),
      nextOpening_(std::move(executor)),
      allowance_(kOpeningsAtOnce),
      allowanceAt_(Clock::now()) {}

std::uint64_t HandshakeTurns::take(const std::string& source, Kind kind, Clock::time_point standing,
                                   asio::any_io_executor executor, std::function<void()> step) {
  std::uint64_t ticket = 0;
  const bool kick = withLock(mutex_, [&] {
    ticket = nextTicket_++;
    Sources& sources = kind == Kind::continuation ? continuations_ : openings_;
    std::deque<Waiting>& waiting = sources[source];
    // Mostly the freshest: among a source's, a stalled one's comes in behind.
    auto at = std::upper_bound(waiting.begin(), waiting.end(), standing,
                               [](Clock::time_point value, const Waiting& step) { return value < step.standing; });
    waiting.insert(at, {ticket, standing, {std::move(executor), std::move(step)}});
    placeOf_.emplace(ticket, std::pair(&sources, source));
    if (!running_) {
      running_ = true;
      return true;
    }
    // Only openings waited, for the next one allowed: a continuation need not.
    if (waitingForAllowance_ && kind == Kind::continuation) {
      waitingForAllowance_ = false;
      return true;
    }
    return false;
  });
  if (kick) next(false);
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

void HandshakeTurns::finished(const std::string& source) {
  withLock(mutex_, [&] {
    auto found = records_.find(source);
    if (found == records_.end()) return;
    const auto now = Clock::now();
    found->second.unfinished = std::max(0.0, unfinishedLocked(source, now) - 1);
    found->second.since = now;
  });
}

double HandshakeTurns::unfinishedLocked(const std::string& source, Clock::time_point now) const {
  auto found = records_.find(source);
  if (found == records_.end()) return 0;
  const std::chrono::duration<double> age = now - found->second.since;
  return found->second.unfinished * std::exp2(-age / std::chrono::duration<double>(kUnfinishedHalfLife));
}

void HandshakeTurns::forgetOldRecordsLocked(Clock::time_point now) {
  if (++openingsSinceForgetting_ < kOpeningsBetweenForgetting) return;
  openingsSinceForgetting_ = 0;
  std::erase_if(records_, [&](const auto& record) { return now - record.second.lastOpening > kRecordKept; });
}

void HandshakeTurns::start(Step step, bool sameTurn) {
  auto runStep = [self = shared_from_this(), run = std::move(step.run), sameTurn] {
    withLock(self->mutex_, [&] {
      if (!sameTurn) {
        self->turnStart_ = Clock::now();
        self->stepsThisTurn_ = 0;
      }
      ++self->stepsThisTurn_;
    });
    struct StepEnd {
      HandshakeTurns& turns;
      ~StepEnd() { turns.next(true); }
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

HandshakeTurns::Sources::iterator HandshakeTurns::freshestLocked(Sources& sources, bool otherThanLast) {
  auto chosen = sources.end();
  for (auto source = sources.begin(); source != sources.end(); ++source) {
    if (otherThanLast && source->first == lastSource_) continue;
    if (chosen == sources.end() || source->second.back().standing > chosen->second.back().standing) chosen = source;
  }
  return chosen;
}

bool HandshakeTurns::openingAllowedLocked(Clock::time_point now) {
  if (openingsPerSecond_ <= 0) return true;
  const std::chrono::duration<double> since = now - allowanceAt_;
  allowance_ = std::min(kOpeningsAtOnce, allowance_ + since.count() * openingsPerSecond_);
  allowanceAt_ = now;
  return allowance_ >= 1;
}

void HandshakeTurns::awaitAllowanceLocked(Clock::time_point now) {
  const std::chrono::duration<double> wait((1 - allowance_) / openingsPerSecond_);
  waitingForAllowance_ = true;
  nextOpening_.expires_at(now + std::chrono::duration_cast<Clock::duration>(wait));
  nextOpening_.async_wait([self = shared_from_this(), wait = ++allowanceWait_](const asio::error_code&) {
    const bool go = withLock(self->mutex_, [&] {
      if (!self->waitingForAllowance_ || wait != self->allowanceWait_) return false;
      self->waitingForAllowance_ = false;
      return true;
    });
    if (go) self->next(false);
  });
}

HandshakeTurns::Sources::iterator HandshakeTurns::openingLocked(Clock::time_point now) {
  if (openingsPerSecond_ > 0) allowance_ -= 1;
  // A trusted phone's address owing none whole, then the source owing the fewest
  // finished handshakes, then the one whose last opening is the oldest, then the
  // freshest standing. A new address owes none and opened never: without the
  // first rule a flood of them, each from an address of its own, would go before
  // every phone.
  auto rank = [&](const Sources::iterator& source) {
    auto record = records_.find(source->first);
    const Clock::time_point last = record == records_.end() ? Clock::time_point::min() : record->second.lastOpening;
    const double owed = unfinishedLocked(source->first, now);
    const bool trusted = owed < 1 && admitted_ && admitted_->contains(source->first);
    return std::tuple(!trusted, owed, last, Clock::time_point::max() - source->second.back().standing);
  };
  auto chosen = openings_.end();
  std::optional<decltype(rank(chosen))> chosenRank;
  for (auto source = openings_.begin(); source != openings_.end(); ++source) {
    auto sourceRank = rank(source);
    if (!chosenRank || sourceRank < *chosenRank) {
      chosen = source;
      chosenRank = sourceRank;
    }
  }
  Record& record = records_[chosen->first];
  record.unfinished = unfinishedLocked(chosen->first, now) + 1;
  record.since = now;
  record.lastOpening = now;
  forgetOldRecordsLocked(now);
  return chosen;
}

void HandshakeTurns::next(bool mayContinueTurn) {
  bool sameTurn = false;
  std::optional<Step> step = withLock(mutex_, [&]() -> std::optional<Step> {
    if (openings_.empty() && continuations_.empty()) {
      running_ = false;
      return std::nullopt;
    }
    const auto now = Clock::now();
    // A continuation of another source than the last step's; else an opening, if
    // one is allowed; else the last source's continuation; else, when only
    // openings wait, the wait for the next one allowed. So one source's
    // handshakes under way never keep another's opening waiting for long.
    Sources* sources = &continuations_;
    auto chosen = freshestLocked(continuations_, true);
    if (chosen == continuations_.end()) {
      if (!openings_.empty() && openingAllowedLocked(now)) {
        sources = &openings_;
        chosen = openingLocked(now);
      } else if (!continuations_.empty()) {
        chosen = freshestLocked(continuations_, false);
      } else {
        awaitAllowanceLocked(now);
        return std::nullopt;
      }
    }
    lastSource_ = chosen->first;
    Step freshest = std::move(chosen->second.back().step);
    placeOf_.erase(chosen->second.back().ticket);
    chosen->second.pop_back();
    if (chosen->second.empty()) sources->erase(chosen);
    sameTurn = mayContinueTurn && stepsThisTurn_ < kMostStepsPerTurn && now - turnStart_ < kTurnTime;
    return freshest;
  });
  if (step) start(std::move(*step), sameTurn);
}

}  // namespace vemora
