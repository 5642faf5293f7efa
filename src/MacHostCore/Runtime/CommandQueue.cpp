/*
 * Implements the handoff between a connection's receiver and its one processor under a single
 * mutex; the processing_ flag decides who starts a processor, and processor_ lets finish hand back
 * the running one.
 */
#include "MacHostCore/Runtime/CommandQueue.hpp"

#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

CommandQueue::Pushed CommandQueue::push(Command command) {
  return withLock(mutex_, [&]() -> Pushed {
    if (finished_) return {EnqueueResult::terminated};
    if (waiting_.size() >= limit_) return {EnqueueResult::dropped};
    waiting_.push_back(std::move(command));
    // Only the push that finds processing_ false gets startProcessor true, and sets the flag, so a
    // second push while one runs gets false.
    return {EnqueueResult::enqueued, !std::exchange(processing_, true)};
  });
}

bool CommandQueue::processorStarted(TaskHandle processor) {
  return withLock(mutex_, [&] {
    if (finished_) {
      processing_ = false;
      return false;
    }
    processor_ = std::move(processor);
    return true;
  });
}

std::optional<CommandQueue::Command> CommandQueue::take() {
  return withLock(mutex_, [&]() -> std::optional<Command> {
    if (finished_ || waiting_.empty()) {
      processing_ = false;
      // Cleared so that the next push starts a new processor.
      processor_.reset();
      return std::nullopt;
    }
    Command next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  });
}

std::optional<TaskHandle> CommandQueue::finish() {
  // The dropped commands are destroyed here, after the lock is released.
  std::deque<Command> dropped;
  return withLock(mutex_, [&] {
    finished_ = true;
    dropped.swap(waiting_);
    return processor_;
  });
}

}  // namespace vemora
