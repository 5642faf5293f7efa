#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"
#include "MacHostCore/PlatformInterfaces/HostAppInfo.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Subscriptions/StateSubscriptionTopic.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// Two catalogs are the same snapshot when they list the same apps in the same
// order with the same names and running and focus flags. Icons never travel in
// catalog pushes, so they are not compared.
bool appCatalogSnapshotsEqual(const std::vector<HostAppInfo>& a, const std::vector<HostAppInfo>& b);

struct AppCatalogSnapshotsEqual {
  bool operator()(const std::vector<HostAppInfo>& a, const std::vector<HostAppInfo>& b) const {
    return appCatalogSnapshotsEqual(a, b);
  }
};

// The app-catalog topic of the phone's state subscriptions. While the phone is
// subscribed on the active client's channel, the catalog (freshly listed, without
// icons) goes out as versioned AppCatalogState envelopes (request id 0): at
// once, forced, on subscribe and refresh; after every poll interval and every
// app command, only when it changed since the last one sent. Unlike media, a
// refresh without a subscription on that channel sends nothing. Versions restart
// at 1 after every stop.
//
// Diagnostics lines start with "app.catalog.subscription.". Always held by
// std::shared_ptr (see make); the ordering and lifetime rules are those of
// StateSubscriptionTopic.
class AppCatalogStateSubscription : public std::enable_shared_from_this<AppCatalogStateSubscription> {
  using Catalog = std::vector<HostAppInfo>;
  using Topic = StateSubscriptionTopic<Catalog, AppCatalogSnapshotsEqual>;

 public:
  using Diagnostics = Topic::Diagnostics;
  using ActiveChannel = Topic::ActiveChannel;

  // `activeChannel` answers the active client's channel right now (none without
  // a client). The poll loop waits `pollInterval` with `sleep` between polls.
  static std::shared_ptr<AppCatalogStateSubscription> make(std::shared_ptr<AppCatalogService> apps,
                                                           EnvelopeFactory envelopes, Diagnostics diagnostics,
                                                           asio::any_io_executor executor, ActiveChannel activeChannel,
                                                           std::chrono::nanoseconds pollInterval,
                                                           SleepFunction sleep = sleepFor);

  // The app-catalog part of a state-subscription request that came on
  // `channel`. Fails when a subscribe's or a subscribed refresh's catalog cannot
  // be listed or sent; a subscription started before that stays started.
  asio::awaitable<void> handleAppCatalogSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                     std::shared_ptr<HostRuntimeChannel> channel);

  // Returns at once; the push runs on a task of its own, and only when the
  // topic is subscribed on `channel` and that channel is the active client's.
  // A push queued while another still waits its turn merges into that one.
  void queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force, std::string reason) noexcept;

  // Resets the topic; writes "app.catalog.subscription.stop:reason=<reason>"
  // and ends the poll loop only when one was running.
  void stop(const std::string& reason);

 private:
  struct Private {};

 public:
  AppCatalogStateSubscription(Private, std::shared_ptr<AppCatalogService> apps, EnvelopeFactory envelopes,
                              Diagnostics diagnostics, asio::any_io_executor executor, ActiveChannel activeChannel,
                              std::chrono::nanoseconds pollInterval, SleepFunction sleep);

 private:
  // Lists and sends the catalog in the topic's turn, when subscribed on `channel`.
  asio::awaitable<void> sendAppCatalogStateIfNeeded(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                                    std::string reason);

  static asio::awaitable<void> runAppCatalogSubscriptionPollLoop(
      std::weak_ptr<AppCatalogStateSubscription> subscription, std::shared_ptr<HostRuntimeChannel> channel,
      std::chrono::nanoseconds interval, SleepFunction sleep, TaskHandle handle);

  const std::shared_ptr<AppCatalogService> apps_;
  const std::chrono::nanoseconds pollInterval_;
  const SleepFunction sleep_;
  Topic topic_;
};

}  // namespace vemora
