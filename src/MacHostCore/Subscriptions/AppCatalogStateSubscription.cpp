/*
 * Runs the app-catalog topic. Subscribe and refresh requests, queued pushes and a periodic poll
 * all lead to sendAppCatalogStateIfNeeded, which lists the catalog and hands it to the
 * StateSubscriptionTopic within the topic's turn. The topic holds the subscription state, the
 * versions and the change detection; this code supplies the envelope builder, the diagnostic
 * summary and the poll loop. The poll loop holds the subscription only weakly and ends on
 * cancellation, on a failed sleep, once the subscription is gone, or once its channel is no longer
 * the subscribed one.
 */
#include "MacHostCore/Subscriptions/AppCatalogStateSubscription.hpp"

#include <algorithm>

#include "Base/HostError.hpp"
#include "MacHostCore/Subscriptions/StateTopicSelection.hpp"

namespace vemora {

bool appCatalogSnapshotsEqual(const std::vector<HostAppInfo>& a, const std::vector<HostAppInfo>& b) {
  // The four-iterator form makes catalogs of different lengths unequal, and apps are compared
  // position by position, so a reordering counts as a change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HostAppInfo& x, const HostAppInfo& y) {
    return x.appID == y.appID && x.displayName == y.displayName && x.isRunning == y.isRunning &&
           x.isFocused == y.isFocused;
  });
}

std::shared_ptr<AppCatalogStateSubscription> AppCatalogStateSubscription::make(
    std::shared_ptr<AppCatalogService> apps, EnvelopeFactory envelopes, Diagnostics diagnostics,
    asio::any_io_executor executor, ActiveChannel activeChannel, std::chrono::nanoseconds pollInterval,
    SleepFunction sleep) {
  // Only this function can supply Private, so every instance is owned by a std::shared_ptr, as
  // shared_from_this and weak_from_this require.
  return std::make_shared<AppCatalogStateSubscription>(Private{}, std::move(apps), std::move(envelopes),
                                                       std::move(diagnostics), std::move(executor),
                                                       std::move(activeChannel), pollInterval, std::move(sleep));
}

AppCatalogStateSubscription::AppCatalogStateSubscription(Private, std::shared_ptr<AppCatalogService> apps,
                                                         EnvelopeFactory envelopes, Diagnostics diagnostics,
                                                         asio::any_io_executor executor, ActiveChannel activeChannel,
                                                         std::chrono::nanoseconds pollInterval, SleepFunction sleep)
    : apps_(std::move(apps)),
      pollInterval_(pollInterval),
      sleep_(std::move(sleep)),
      topic_(
          "app.catalog.subscription", std::move(executor), std::move(diagnostics), std::move(activeChannel),
          [envelopes = std::move(envelopes)](const Catalog& catalog, std::uint64_t version) {
            return envelopes.appCatalogState(catalog, version);
          },
          [](const Catalog& catalog) { return ":count=" + std::to_string(catalog.size()); }) {}

asio::awaitable<void> AppCatalogStateSubscription::handleAppCatalogSubscription(
    Vemora_V1_StateSubscriptionRequest request, std::shared_ptr<HostRuntimeChannel> channel) {
  // Keeps the subscription alive across the co_awaits below.
  auto self = shared_from_this();  // the topic's turns below refer to it
  auto topics = StateTopicSelection::of(request, v1::STATE_TOPIC_APP_CATALOG);
  // Unsubscribe is handled first, so a request that carries both unsubscribe and subscribe stops
  // the topic and then subscribes afresh.
  if (topics.unsubscribe) stop("unsubscribe");
  if (topics.subscribe) {
    // The loop factory captures only a weak reference, so a running poll never keeps the
    // subscription alive.
    auto poll = [subscription = weak_from_this(), channel, interval = pollInterval_,
                 sleep = sleep_](TaskHandle handle) {
      return runAppCatalogSubscriptionPollLoop(subscription, channel, interval, sleep, std::move(handle));
    };
    topic_.start(poll);
    // Forced, so a new subscriber receives the current catalog even if it equals the last one
    // sent.
    co_await sendAppCatalogStateIfNeeded(channel, true, "subscribe");
  } else if (topics.refresh) {
    if (topic_.isSubscribedForCurrentChannel(channel)) {
      co_await sendAppCatalogStateIfNeeded(channel, true, "refresh");
    } else {
      topic_.write("refresh.ignored:not-subscribed");
    }
  }
}

void AppCatalogStateSubscription::queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                           std::string reason) noexcept {
  // queuePush is given a weak reference and this lambda, which receives the strong self as an
  // argument instead of capturing one.
  auto push = [](std::shared_ptr<AppCatalogStateSubscription> self, std::shared_ptr<HostRuntimeChannel> channel,
                 bool force, std::string reason) {
    return self->sendAppCatalogStateIfNeeded(std::move(channel), force, std::move(reason));
  };
  topic_.queuePush(weak_from_this(), std::move(channel), force, std::move(reason), push);
}

void AppCatalogStateSubscription::stop(const std::string& reason) { topic_.stop(reason); }

asio::awaitable<void> AppCatalogStateSubscription::sendAppCatalogStateIfNeeded(
    std::shared_ptr<HostRuntimeChannel> channel, bool force, std::string reason) {
  // Captures a strong self and copies of the arguments, so the turn does not depend on this frame.
  // The subscription check runs inside the turn, so it sees any stop or channel change made by
  // turns before it.
  auto send = [self = shared_from_this(), channel, force, reason]() -> asio::awaitable<void> {
    if (!self->topic_.isSubscribedForCurrentChannel(channel)) co_return;
    Catalog catalog = co_await self->apps_->list(false, true);
    co_await self->topic_.send(std::move(catalog), channel, force, reason);
  };
  co_await topic_.inTurn(send);
}

asio::awaitable<void> AppCatalogStateSubscription::runAppCatalogSubscriptionPollLoop(
    std::weak_ptr<AppCatalogStateSubscription> subscription, std::shared_ptr<HostRuntimeChannel> channel,
    std::chrono::nanoseconds interval, SleepFunction sleep, TaskHandle handle) {
  // The loop sleeps first, so the first poll comes one interval after the forced send made on
  // subscribe.
  while (!handle.isCancelled()) {
    bool slept = co_await sleep(interval, handle);
    // A sleep that reports false ends the loop, just as cancellation does.
    if (!slept || handle.isCancelled()) co_return;
    auto self = subscription.lock();
    if (!self) co_return;
    // A channel that is no longer the subscribed active one stops the whole topic, not just this
    // loop.
    if (!self->topic_.isSubscribedForCurrentChannel(channel)) {
      self->stop("stale-channel");
      co_return;
    }
    self->topic_.write("poll");
    // A failed poll is only logged, and the loop carries on to the next interval.
    try {
      co_await self->sendAppCatalogStateIfNeeded(channel, false, "subscription-poll");
    } catch (...) {
      self->topic_.write("poll.failed:" + errorDescription(std::current_exception()));
    }
  }
}

}  // namespace vemora
