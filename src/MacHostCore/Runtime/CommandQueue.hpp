#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "Base/Async/EnqueueResult.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// The commands one connection has read and not yet handled, first in first out,
// at most `limit` of them waiting; a command stops counting against the limit
// when a processor takes it.
//
// Nobody waits on the queue. The receiver learns from `push` when it must start a
// processor (none is running), and a processor ends when `take` finds nothing
// left. So a command reaching an idle connection is handled on the receiver's
// own turn, without a wake-up, while a busy processor keeps taking in order.
// Safe from any thread.
class CommandQueue {
 public:
  struct Command {
    Vemora_V1_Envelope envelope;
    // The phone's reporting consent as it was when the command was read.
    std::function<bool()> reportingAllowed;
  };
  struct Pushed {
    EnqueueResult result;
    // The caller must start a processor for the command it just queued.
    bool startProcessor = false;
  };

  explicit CommandQueue(std::size_t limit) : limit_(limit) {}

  // `dropped` when `limit` commands already wait (the new one is discarded and
  // the older ones stay); `terminated` once the queue is finished.
  Pushed push(Command command);
  // A started processor's first call, with its own task: false when the queue
  // was finished meanwhile, and the processor ends at once.
  bool processorStarted(TaskHandle processor);
  // The next command for the running processor; none when nothing is left or the
  // queue is finished, and the processor ends (a later push starts another).
  std::optional<Command> take();
  // Idempotent. Commands still waiting are dropped unhandled. Gives the
  // processor running now, if any, so that the caller can await its end.
  std::optional<TaskHandle> finish();

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::deque<Command> waiting_;
  bool finished_ = false;
  // From the push that starts a processor until that processor ends.
  bool processing_ = false;
  std::optional<TaskHandle> processor_;
};

}  // namespace vemora
