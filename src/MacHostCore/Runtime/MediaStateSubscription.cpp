/*
 * Keeps the phone told of the host's media state for the media topic. A subscription request
 * starts a task that reads the media service's update stream, and it also makes one immediate
 * push; other callers can queue forced pushes or timed refreshes. Every send runs inside
 * topic_.inTurn, so pushes and updates go out one at a time. Apart from a refresh, each send
 * checks that the subscription is still on the channel it was made for. Background tasks hold the
 * object weakly and end once it is gone, while handleMediaSubscription and pushCurrentState call
 * shared_from_this, so the object must live in the shared_ptr that make builds.
 */
#include "MacHostCore/Runtime/MediaStateSubscription.hpp"

#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Runtime/StateTopicSelection.hpp"

namespace vemora {

std::shared_ptr<MediaStateSubscription> MediaStateSubscription::make(std::shared_ptr<MediaControlService> media,
                                                                     EnvelopeFactory envelopes, Diagnostics diagnostics,
                                                                     asio::any_io_executor executor,
                                                                     ActiveChannel activeChannel, SleepFunction sleep) {
  // Built inside a shared_ptr because the methods below call shared_from_this and weak_from_this,
  // which need one.
  return std::make_shared<MediaStateSubscription>(Private{}, std::move(media), std::move(envelopes),
                                                  std::move(diagnostics), std::move(executor), std::move(activeChannel),
                                                  std::move(sleep));
}

MediaStateSubscription::MediaStateSubscription(Private, std::shared_ptr<MediaControlService> media,
                                               EnvelopeFactory envelopes, Diagnostics diagnostics,
                                               asio::any_io_executor executor, ActiveChannel activeChannel,
                                               SleepFunction sleep)
    : media_(std::move(media)),
      sleep_(std::move(sleep)),
      topic_("media.subscription", std::move(executor), std::move(diagnostics), std::move(activeChannel),
             [envelopes = std::move(envelopes)](const HostMediaState& state, std::uint64_t version) {
               // The topic calls this with each state and the version it assigns, to build the
               // envelope it sends.
               return envelopes.mediaState(state, version);
             }) {}

asio::awaitable<void> MediaStateSubscription::handleMediaSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                                      std::shared_ptr<HostRuntimeChannel> channel) {
  auto self = shared_from_this();  // the topic's turns below refer to it
  // The subscribe, unsubscribe and refresh flags may be set together, and each is acted on below.
  auto topics = StateTopicSelection::of(request, v1::STATE_TOPIC_MEDIA);
  // Unsubscribe runs before subscribe, so a request carrying both stops the running loop and then
  // starts a new one.
  if (topics.unsubscribe) stop("unsubscribe");
  if (topics.subscribe) {
    // The loop captures only a weak pointer, so a running loop does not keep the subscription
    // alive.
    auto loop = [subscription = weak_from_this(), channel](TaskHandle handle) {
      return runMediaSubscriptionLoop(subscription, channel, std::move(handle));
    };
    topic_.start(loop);
  }
  // The first push is forced so the phone gets the state even if unchanged; a request with only
  // refresh starts no loop and sends one forced push with reason "refresh".
  if (topics.subscribe || topics.refresh) {
    std::string reason = topics.subscribe ? "subscribe" : "refresh";
    co_await pushCurrentState(channel, true, reason);
  }
}

void MediaStateSubscription::queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                 std::string reason) noexcept {
  // The topic calls this with a shared_ptr to this object, so the push runs with its owner held.
  auto push = [](std::shared_ptr<MediaStateSubscription> self, std::shared_ptr<HostRuntimeChannel> channel, bool force,
                 std::string reason) { return self->pushCurrentState(std::move(channel), force, std::move(reason)); };
  topic_.queuePush(weak_from_this(), std::move(channel), force, std::move(reason), push);
}

void MediaStateSubscription::scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept {
  // One task is spawned per delay, and all start now, so each delay counts from this call rather
  // than from the previous refresh.
  for (std::chrono::nanoseconds delay : transportRefreshDelays) {
    auto refresh = [subscription = weak_from_this(), channel, delay, sleep = sleep_](TaskHandle handle) {
      return refreshAfter(subscription, channel, delay, sleep, std::move(handle));
    };
    topic_.spawn(refresh);
  }
}

void MediaStateSubscription::stop(const std::string& reason) { topic_.stop(reason); }

asio::awaitable<void> MediaStateSubscription::pushCurrentState(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                               std::string reason) {
  // The state is read inside the turn, so no other push or update is sent between this read and
  // its send.
  auto push = [self = shared_from_this(), channel, force, reason]() -> asio::awaitable<void> {
    HostMediaState state = co_await self->media_->state();
    co_await self->sendMediaStateIfNeeded(std::move(state), channel, force, reason);
  };
  co_await topic_.inTurn(push);
}

// Only the exact reason "refresh" passes without a subscription; "subscribe",
// "media-transport-refresh" and "subscription-update" pushes are all checked.
asio::awaitable<void> MediaStateSubscription::sendMediaStateIfNeeded(HostMediaState state,
                                                                     std::shared_ptr<HostRuntimeChannel> channel,
                                                                     bool force, std::string reason) {
  // The phone may ask for the state without subscribing.
  if (reason != "refresh" && !topic_.isSubscribedForCurrentChannel(channel)) co_return;
  co_await topic_.send(std::move(state), std::move(channel), force, std::move(reason));
}

asio::awaitable<void> MediaStateSubscription::runMediaSubscriptionLoop(
    std::weak_ptr<MediaStateSubscription> subscription, std::shared_ptr<HostRuntimeChannel> channel,
    TaskHandle handle) {
  // The stream is made while the owner is locked, but the lock is not kept for the whole loop.
  std::optional<AsyncStream<HostMediaState>> updates;
  if (auto self = subscription.lock()) {
    updates.emplace(self->media_->stateUpdates());
  } else {
    co_return;
  }
  for (;;) {
    // The loop ends when the stream ends (nullopt) or the task's handle is cancelled.
    std::optional<HostMediaState> state = co_await updates->next(handle);
    if (!state || handle.isCancelled()) co_return;
    // The owner is relocked for each update, so between updates the loop holds only a weak
    // reference.
    auto self = subscription.lock();
    if (!self) co_return;
    // Once the subscription is on another channel, this loop stops the topic with reason
    // "stale-channel" and ends.
    if (!self->topic_.isSubscribedForCurrentChannel(channel)) {
      self->stop("stale-channel");
      co_return;
    }
    // Updates from the stream are sent unforced, with reason "subscription-update".
    auto push = [self, state = std::move(*state), channel]() -> asio::awaitable<void> {
      co_await self->sendMediaStateIfNeeded(state, channel, false, "subscription-update");
    };
    // A failed update is only logged, so one failed send does not end the loop.
    try {
      co_await self->topic_.inTurn(push);
    } catch (...) {
      self->topic_.write("update.failed:" + errorDescription(std::current_exception()));
    }
  }
}

asio::awaitable<void> MediaStateSubscription::refreshAfter(std::weak_ptr<MediaStateSubscription> subscription,
                                                           std::shared_ptr<HostRuntimeChannel> channel,
                                                           std::chrono::nanoseconds delay, SleepFunction sleep,
                                                           TaskHandle handle) {
  // When sleep returns false, nothing is pushed.
  bool slept = co_await sleep(delay, handle);
  if (!slept) co_return;
  // The refresh is queued through the topic rather than sent here, and only if the subscription
  // still exists.
  if (auto self = subscription.lock()) self->queueMediaStatePush(channel, true, "media-transport-refresh");
}

}  // namespace vemora
