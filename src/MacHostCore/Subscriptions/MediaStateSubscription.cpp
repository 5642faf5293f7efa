/*
 * Connects the media control service to a StateSubscriptionTopic. A subscribe request starts a
 * loop that forwards each state the service reports. Subscribe, refresh, queued and timed pushes
 * read the current state and send it. Every send runs inside the topic's turn, so stamping,
 * deduplication and sending keep the order the pushes asked in. Transport refreshes use one timer
 * task per delay; the scheduling call and those tasks share refreshTimers_ under refreshMutex_.
 * Tasks hold the object only weakly, and lock it for each piece of work.
 */
#include "MacHostCore/Subscriptions/MediaStateSubscription.hpp"

#include <algorithm>
#include <utility>

#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Subscriptions/StateTopicSelection.hpp"

namespace vemora {

std::shared_ptr<MediaStateSubscription> MediaStateSubscription::make(std::shared_ptr<MediaControlService> media,
                                                                     EnvelopeFactory envelopes, Diagnostics diagnostics,
                                                                     asio::any_io_executor executor,
                                                                     ActiveChannel activeChannel,
                                                                     std::shared_ptr<const MonotonicClock> clock,
                                                                     SleepFunction sleep) {
  // Private can be named only inside the class, so instances come from here and are owned by a
  // shared_ptr, which shared_from_this and weak_from_this need.
  return std::make_shared<MediaStateSubscription>(Private{}, std::move(media), std::move(envelopes),
                                                  std::move(diagnostics), std::move(executor), std::move(activeChannel),
                                                  std::move(clock), std::move(sleep));
}

MediaStateSubscription::MediaStateSubscription(Private, std::shared_ptr<MediaControlService> media,
                                               EnvelopeFactory envelopes, Diagnostics diagnostics,
                                               asio::any_io_executor executor, ActiveChannel activeChannel,
                                               std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep)
    : media_(std::move(media)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      topic_("media.subscription", std::move(executor), std::move(diagnostics), std::move(activeChannel),
             [envelopes = std::move(envelopes)](const HostMediaState& state, std::uint64_t version) {
               // The topic passes the version it stamped for this state.
               return envelopes.mediaState(state, version);
             }) {}

asio::awaitable<void> MediaStateSubscription::handleMediaSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                                      std::shared_ptr<HostRuntimeChannel> channel) {
  auto self = shared_from_this();  // the topic's turns below refer to it
  auto topics = StateTopicSelection::of(request, v1::STATE_TOPIC_MEDIA);
  // Unsubscribe is handled before subscribe, so a request naming the topic in both lists stops the
  // old subscription and starts a new one whose versions begin again at 1.
  if (topics.unsubscribe) stop("unsubscribe");
  if (topics.subscribe) {
    // The loop holds the subscription weakly, so it never keeps the object alive. The channel is
    // the one this subscription was made on.
    auto loop = [subscription = weak_from_this(), channel](TaskHandle handle) {
      return runMediaSubscriptionLoop(subscription, channel, std::move(handle));
    };
    // When a loop already serves the topic, the task spawned here exits at once, and the running
    // loop keeps its original channel.
    topic_.start(loop);
  }
  if (topics.subscribe || topics.refresh) {
    // The reason matters beyond diagnostics: only "refresh" skips the subscription check in
    // sendMediaStateIfNeeded. A subscribe arriving on a channel that is not the active one
    // therefore sends nothing.
    std::string reason = topics.subscribe ? "subscribe" : "refresh";
    co_await pushCurrentState(channel, true, reason);
  }
}

void MediaStateSubscription::queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                 std::string reason) noexcept {
  auto push = [](std::shared_ptr<MediaStateSubscription> self, std::shared_ptr<HostRuntimeChannel> channel, bool force,
                 std::string reason) { return self->pushCurrentState(std::move(channel), force, std::move(reason)); };
  // queuePush drops the push unless the topic is subscribed on channel, and locks the weak owner
  // once for each push it runs.
  topic_.queuePush(weak_from_this(), std::move(channel), force, std::move(reason), push);
}

void MediaStateSubscription::scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept {
  const std::uint64_t now = clock_->nowNanoseconds();
  for (std::size_t index = 0; index < transportRefreshDelays.size(); ++index) {
    // E.g. now = 5,000,000,000 ns gives dues of 5.2e9, 6.0e9 and 8.0e9.
    const std::uint64_t due = now + static_cast<std::uint64_t>(transportRefreshDelays[index].count());
    bool start = withLock(refreshMutex_, [&] {
      RefreshTimer& timer = refreshTimers_[index];
      // max keeps a due time from moving earlier, and the latest call's channel wins.
      timer.nextDue = std::max(timer.nextDue.value_or(0), due);
      timer.channel = channel;
      // Only the call that finds the timer idle spawns its task; later calls just move nextDue on
      // for the running task to take.
      return !std::exchange(timer.isRunning, true);
    });
    if (!start) continue;
    auto run = [subscription = weak_from_this(), index](TaskHandle handle) {
      return runTransportRefreshTimer(subscription, index, std::move(handle));
    };
    topic_.spawn(run);
  }
}

// E.g. 1 s timer, calls at t=0 and t=0.5: it takes 1.0, sleeps, pushes, then takes 1.5, then finds
// nothing and goes idle.
std::optional<MediaStateSubscription::Refresh> MediaStateSubscription::takeTransportRefresh(std::size_t index) {
  return withLock(refreshMutex_, [&]() -> std::optional<Refresh> {
    RefreshTimer& timer = refreshTimers_[index];
    std::optional<std::uint64_t> due = std::exchange(timer.nextDue, std::nullopt);
    // A refresh due no later than the one just made would repeat it.
    if (!due || *due <= timer.lastDue) {
      // isRunning is cleared under the same lock as the take, so a refresh scheduled just after
      // this spawns a new timer and none is lost.
      timer.isRunning = false;
      return std::nullopt;
    }
    timer.lastDue = *due;
    return Refresh{*due, timer.channel};
  });
}

void MediaStateSubscription::stop(const std::string& reason) { topic_.stop(reason); }

asio::awaitable<void> MediaStateSubscription::pushCurrentState(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                               std::string reason) {
  // The state is read inside the turn, after every earlier push has finished, so it is never older
  // than what they sent.
  auto push = [self = shared_from_this(), channel, force, reason]() -> asio::awaitable<void> {
    HostMediaState state = co_await self->media_->state();
    co_await self->sendMediaStateIfNeeded(std::move(state), channel, force, reason);
  };
  co_await topic_.inTurn(push);
}

asio::awaitable<void> MediaStateSubscription::sendMediaStateIfNeeded(HostMediaState state,
                                                                     std::shared_ptr<HostRuntimeChannel> channel,
                                                                     bool force, std::string reason) {
  // The phone may ask for the state without subscribing.
  if (reason != "refresh" && !topic_.isSubscribedForCurrentChannel(channel)) co_return;
  // send stamps the state, and skips it when it is unforced and equal to what the phone was last
  // sent.
  co_await topic_.send(std::move(state), std::move(channel), force, std::move(reason));
}

asio::awaitable<void> MediaStateSubscription::runMediaSubscriptionLoop(
    std::weak_ptr<MediaStateSubscription> subscription, std::shared_ptr<HostRuntimeChannel> channel,
    TaskHandle handle) {
  std::optional<AsyncStream<HostMediaState>> updates;
  // The stream is opened while the object is held; the strong reference ends with this block,
  // before any wait.
  if (auto self = subscription.lock()) {
    updates.emplace(self->media_->stateUpdates());
  } else {
    co_return;
  }
  for (;;) {
    std::optional<HostMediaState> state = co_await updates->next(handle);
    // An empty result or a cancelled handle ends the loop; stop cancels this task.
    if (!state || handle.isCancelled()) co_return;
    auto self = subscription.lock();
    if (!self) co_return;
    if (!self->topic_.isSubscribedForCurrentChannel(channel)) {
      // Leaves the topic unsubscribed when the client's channel changed, so no later push goes to
      // the old channel.
      self->stop("stale-channel");
      co_return;
    }
    auto push = [self, state = std::move(*state), channel]() -> asio::awaitable<void> {
      // Unforced, so a reported state the phone already has is deduplicated.
      co_await self->sendMediaStateIfNeeded(state, channel, false, "subscription-update");
    };
    try {
      co_await self->topic_.inTurn(push);
    } catch (...) {
      // A failed send is only written; the loop goes on to the next state.
      self->topic_.write("update.failed:" + errorDescription(std::current_exception()));
    }
  }
}

asio::awaitable<void> MediaStateSubscription::runTransportRefreshTimer(
    std::weak_ptr<MediaStateSubscription> subscription, std::size_t index, TaskHandle handle) {
  for (;;) {
    std::optional<Refresh> next;
    std::shared_ptr<const MonotonicClock> clock;
    SleepFunction sleep;
    // Clock and sleep are copied while the object is held, so sleeping needs no strong reference.
    if (auto self = subscription.lock()) {
      next = self->takeTransportRefresh(index);
      clock = self->clock_;
      sleep = self->sleep_;
    }
    // No refresh, or the object is gone: the timer ends.
    if (!next) co_return;
    const std::uint64_t now = clock->nowNanoseconds();
    // A due time already passed pushes at once.
    if (next->due > now) {
      bool slept = co_await sleep(std::chrono::nanoseconds(next->due - now), handle);
      // A false result from sleep ends the timer without pushing.
      if (!slept) co_return;
    }
    auto self = subscription.lock();
    if (!self) co_return;
    // Goes through queuePush, so it merges with a waiting push and is dropped unless still
    // subscribed on that channel.
    self->queueMediaStatePush(next->channel, true, "media-transport-refresh");
  }
}

}  // namespace vemora
