#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Base/Async/AsyncMutex.hpp"
#include "Base/Async/CoalescedRequests.hpp"
#include "Base/Async/OneShot.hpp"
#include "Base/Async/Strand.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Async/TaskSet.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Subscriptions/StateSubscriptionCoordinator.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// What the media and app-catalog subscriptions share: the topic's record, the
// order its pushes go out in, its diagnostics lines ("<name>.<event>") and the
// tasks it started.
//
// Order: every push of the topic stamps, compares, sends and records inside one
// turn on the topic's strand, one push after the other in the order they asked.
// So a state stamped later never reaches the phone before one stamped earlier,
// and a repeat is recognised against what the phone really received. No mutex
// is held across the send; a push that waits for its turn holds no lock either.
//
// Queued pushes: one runs, and every push queued meanwhile merges into one that
// waits behind it (forced when any of them was, with the latest reason, reading
// the state only when it runs). A phone that stops reading stalls the running
// push, and the host then holds two pushes, never more.
//
// Lifetime: the topic lives inside its subscription object, which is always held
// by std::shared_ptr. Every task holds that object weakly and holds it strongly
// only while it works (a push, one state, one poll), never while it waits for a
// state or sleeps. Destroying the topic cancels every task it started that is
// still running, so none of them waits on for nothing; a task is forgotten as it
// ends.
template <class State, class Equal = std::equal_to<State>>
class StateSubscriptionTopic {
 public:
  using Diagnostics = std::function<void(const std::string&)>;
  using ActiveChannel = std::function<std::shared_ptr<HostRuntimeChannel>()>;
  using MakeEnvelope = std::function<Vemora_V1_Envelope(const State&, std::uint64_t version)>;
  // Extra parts of the snapshot lines (":count=3"); empty adds none.
  using Describe = std::function<std::string(const State&)>;

  StateSubscriptionTopic(std::string name, asio::any_io_executor executor, Diagnostics diagnostics,
                         ActiveChannel activeChannel, MakeEnvelope makeEnvelope, Describe describe = {})
      : name_(std::move(name)),
        strand_(asio::make_strand(std::move(executor))),
        diagnostics_(std::move(diagnostics)),
        activeChannel_(std::move(activeChannel)),
        makeEnvelope_(std::move(makeEnvelope)),
        describe_(std::move(describe)) {}

  StateSubscriptionTopic(const StateSubscriptionTopic&) = delete;
  StateSubscriptionTopic& operator=(const StateSubscriptionTopic&) = delete;

  void write(const std::string& event) const {
    if (diagnostics_) diagnostics_(name_ + "." + event);
  }

  // Subscribed, and `channel` is the very channel of the active client. The two
  // are read one after the other, never under both locks at once.
  bool isSubscribedForCurrentChannel(const std::shared_ptr<HostRuntimeChannel>& channel) const {
    if (!coordinator_.isSubscribed()) return false;
    std::shared_ptr<HostRuntimeChannel> active = activeChannel_ ? activeChannel_() : nullptr;
    return active != nullptr && active == channel;
  }

  // Subscribes with a task running `body` (called with the task's handle),
  // unless a task serves the topic already; writes "<name>.start" when it
  // started one. The task is started before the decision and goes ahead only
  // when the record kept it, so nothing runs under the record's lock.
  template <class Body>
  void start(Body body) {
    OneShot<bool> kept;
    auto gated = [kept, body = std::move(body)](TaskHandle handle) -> asio::awaitable<void> {
      bool serves = co_await kept.wait();
      if (serves) co_await body(handle);
    };
    bool started = coordinator_.begin(spawn(std::move(gated)));
    kept.set(started);
    if (started) write("start");
  }

  // Resets the record, then cancels the subscription's task and writes
  // "<name>.stop:reason=<reason>" when there was one.
  void stop(const std::string& reason) {
    std::optional<TaskHandle> task = coordinator_.stop();
    if (!task) return;
    write("stop:reason=" + reason);
    task->cancel();
  }

  // Starts a task on the topic's strand that the topic cancels when it goes.
  template <class Body>
  TaskHandle spawn(Body body) {
    return tasks_.spawn(strand_, std::move(body));
  }

  // When the push is allowed now, queues it (merged into the push already
  // waiting, if any). Each push that runs writes "<name>.push:reason=<reason>",
  // awaits `push(owner, channel, force, reason)`, and writes
  // "<name>.push.failed:reason=<reason>:<error>" if that fails.
  template <class Owner, class Push>
  void queuePush(std::weak_ptr<Owner> owner, std::shared_ptr<HostRuntimeChannel> channel, bool force,
                 std::string reason, Push push) {
    if (!isSubscribedForCurrentChannel(channel)) return;
    auto merge = [](QueuedPush& waiting, QueuedPush later) {
      waiting.channel = std::move(later.channel);
      waiting.force = waiting.force || later.force;
      waiting.reason = std::move(later.reason);
    };
    if (!queuedPushes_.offer(QueuedPush{std::move(channel), force, std::move(reason)}, merge)) return;
    // The topic lives inside the owner: `this` is used only once the owner is held.
    auto drain = [this, owner, push](TaskHandle) -> asio::awaitable<void> {
      for (;;) {
        auto self = owner.lock();
        if (!self) co_return;
        std::optional<QueuedPush> next = queuedPushes_.take();
        if (!next) co_return;
        write("push:reason=" + next->reason);
        try {
          co_await push(self, next->channel, next->force, next->reason);
        } catch (...) {
          write("push.failed:reason=" + next->reason + ":" + errorDescription(std::current_exception()));
        }
      }
    };
    spawn(std::move(drain));
  }

  // Runs `operation` (returning asio::awaitable<void>) on the topic's strand once
  // every push that asked before it has finished. The caller keeps the owner alive.
  template <class Operation>
  asio::awaitable<void> inTurn(Operation operation) {
    auto turn = [this, operation]() -> asio::awaitable<void> {
      AsyncMutex::Guard guard = co_await pushOrderMutex_.lock();
      co_await operation();
    };
    co_await runOnStrand(strand_, turn);
  }

  // Stamps `state`; sends it unless it is unforced and equal to the state the
  // phone was last sent. Call inside a turn. A failed send records nothing and
  // reaches the caller.
  asio::awaitable<void> send(State state, std::shared_ptr<HostRuntimeChannel> channel, bool force, std::string reason) {
    std::uint64_t version = coordinator_.stampObserved(state);
    std::string snapshot = "reason=" + reason + ":version=" + std::to_string(version);
    if (describe_) snapshot += describe_(state);
    if (!force && coordinator_.wasLastSent(state)) {
      write("snapshot.deduped:" + snapshot);
      co_return;
    }
    co_await channel->sendEnvelope(makeEnvelope_(state, version));
    coordinator_.recordSent(std::move(state));
    write("snapshot.sent:" + snapshot + ":force=" + (force ? "true" : "false"));
  }

 private:
  struct QueuedPush {
    std::shared_ptr<HostRuntimeChannel> channel;
    bool force = false;
    std::string reason;
  };

  const std::string name_;
  const Strand strand_;
  const Diagnostics diagnostics_;
  const ActiveChannel activeChannel_;
  const MakeEnvelope makeEnvelope_;
  const Describe describe_;
  StateSubscriptionCoordinator<State, Equal> coordinator_;
  AsyncMutex pushOrderMutex_;
  CoalescedRequests<QueuedPush> queuedPushes_;
  // Last, so that its tasks are cancelled before anything they use goes.
  TaskSet tasks_;
};

}  // namespace vemora
