/*
 * Drives AppCatalogStateSubscription against the fixture's fake app catalog, fake channels, manual
 * timeline and diagnostics lines, checking the AppCatalogState envelopes sent and the lines
 * written. Subscribing writes a start line and sends the catalog forced at version 1. After that a
 * poll every interval, or an app-command push, sends only when the app list differs, ignoring
 * icons but not order, and each such send raises the version. A refresh sends forced only to the
 * channel that holds the subscription. Stopping ends the poll loop, and a later subscribe starts
 * again at version 1. The tests wait for line counts and sleepers to stay in step with the
 * asynchronous executor.
 */
#include "MacHostCore/Subscriptions/AppCatalogStateSubscription.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "SubscriptionTestSupport.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::subscriptionRequest;

constexpr auto catalog = v1::STATE_TOPIC_APP_CATALOG;
// Passed to the subscription as its poll interval and used by `poll` to move the clock exactly one
// interval.
constexpr auto pollInterval = 1s;

// Builds an app whose display name is its id plus " App".
HostAppInfo app(std::string id, bool isRunning = false, std::optional<Bytes> icon = std::nullopt) {
  return HostAppInfo{id, id + " App", isRunning, false, std::move(icon), icon ? 64u : 0u};
}

// Each AppCatalogState sent, as "<version>:<app ids>", with "+icon" after an app
// that carried one.
Lines sentCatalogs(const test::FakeChannel& channel) {
  Lines catalogs;
  for (const auto& envelope : channel.sentEnvelopes()) {
    EXPECT_EQ(envelope.msg_type(), v1::MESSAGE_TYPE_APP_CATALOG_STATE);
    // Every catalog send here is unsolicited, so it carries request id 0.
    EXPECT_EQ(envelope.request_id(), 0u);
    std::string text = std::to_string(envelope.app_catalog_state().state_version()) + ":";
    for (const auto& info : envelope.app_catalog_state().apps()) {
      // A comma follows each id, so two apps read "1:mail,notes,".
      text += info.app_id() + (info.icon_png().empty() ? "" : "+icon") + ",";
    }
    catalogs.push_back(text);
  }
  return catalogs;
}

// Rebuilds a snapshot diagnostics line, e.g.
// "app.catalog.subscription.snapshot.deduped:reason=subscription-poll:version=1:count=2".
std::string snapshotLine(const std::string& outcome, const std::string& reason, int version, int count) {
  return "app.catalog.subscription.snapshot." + outcome + ":reason=" + reason + ":version=" + std::to_string(version) +
         ":count=" + std::to_string(count);
}
std::string sentLine(const std::string& reason, int version, int count, bool force) {
  return snapshotLine("sent", reason, version, count) + ":force=" + (force ? "true" : "false");
}

class AppCatalogSubscription : public test::SubscriptionFixture {
 protected:
  // Default catalog: "mail" running with a two-byte icon, and "notes" not running and without one.
  AppCatalogSubscription() { platform.apps->setApps({app("mail", true, Bytes{1, 2}), app("notes")}); }

  // Returns "" when handling succeeds, otherwise the error's message, as the tests compare it.
  std::string failureOf(Vemora_V1_StateSubscriptionRequest request, std::shared_ptr<HostRuntimeChannel> channel) {
    return SubscriptionFixture::failureOf([&] { return subscription->handleAppCatalogSubscription(request, channel); });
  }
  void handle(Vemora_V1_StateSubscriptionRequest request, std::shared_ptr<HostRuntimeChannel> channel) {
    EXPECT_EQ(failureOf(std::move(request), std::move(channel)), "");
  }
  void handle(Vemora_V1_StateSubscriptionRequest request) { handle(std::move(request), channels.first); }
  // One poll interval on; waits for the poll's lines and for its next sleep.
  void poll(std::size_t linesAfter) {
    // Waiting for the loop to sleep again ensures the poll has finished before the test changes
    // the catalog.
    timeline.advance(pollInterval);
    waitForLines(linesAfter);
    ASSERT_TRUE(timeline.waitForSleepers(1));
  }

  // `channels.function()` tells the subscription which channel is currently active;
  // `timeline.sleepFunction()` makes every poll sleep wait on the manual clock.
  std::shared_ptr<AppCatalogStateSubscription> subscription =
      AppCatalogStateSubscription::make(platform.apps, EnvelopeFactory(), platform.services().diagnostics,
                                        pool.executor(), channels.function(), pollInterval, timeline.sleepFunction());
};

// The three lists of `subscriptionRequest` are read here as subscribe, unsubscribe and refresh;
// naming the topic in both the first and the last still yields a single send and a single listing.
TEST_F(AppCatalogSubscription, SubscribeSendsTheCatalogWithoutIconsOnceEvenWhenAlsoRefreshed) {
  handle(subscriptionRequest({catalog}, {}, {catalog}));
  EXPECT_EQ(sentCatalogs(*channels.first), Lines{"1:mail,notes,"});
  EXPECT_EQ(lines(), (Lines{"app.catalog.subscription.start", sentLine("subscribe", 1, 2, true)}));
  EXPECT_EQ(platform.apps->calls(), Lines{"list(false,true)"});
}

TEST_F(AppCatalogSubscription, PollsSendOnlyChangesAndIgnoreIcons) {
  handle(subscriptionRequest({catalog}));
  ASSERT_TRUE(timeline.waitForSleepers(1));
  // Four lines in all: start, the subscribe send, then this poll's line and its deduped snapshot.
  poll(4);
  EXPECT_EQ(linesFrom(2), (Lines{"app.catalog.subscription.poll", snapshotLine("deduped", "subscription-poll", 1, 2)}));

  // Only icons differ, so the catalog still counts as unchanged and stays at version 1.
  platform.apps->setApps({app("mail", true, Bytes{9, 9, 9}), app("notes", false, Bytes{3})});
  poll(6);
  EXPECT_EQ(lines().back(), snapshotLine("deduped", "subscription-poll", 1, 2));

  // The order change alone makes the catalog differ, so it goes out unforced as version 2.
  platform.apps->setApps({app("notes"), app("mail", true)});  // the same apps in another order
  poll(8);
  EXPECT_EQ(lines().back(), sentLine("subscription-poll", 2, 2, false));
  EXPECT_EQ(sentCatalogs(*channels.first), (Lines{"1:mail,notes,", "2:notes,mail,"}));
}

// The first refresh comes before any subscription and the last comes from the second channel; both
// are ignored and write the same line.
TEST_F(AppCatalogSubscription, ARefreshSendsForcedWhileSubscribedOnThatChannelAndIsIgnoredOtherwise) {
  handle(subscriptionRequest({}, {}, {catalog}));
  handle(subscriptionRequest({catalog}));
  handle(subscriptionRequest({}, {}, {catalog}));
  handle(subscriptionRequest({}, {}, {catalog}), channels.second);
  EXPECT_EQ(sentCatalogs(*channels.first), (Lines{"1:mail,notes,", "1:mail,notes,"}));
  EXPECT_TRUE(channels.second->sentEnvelopes().empty());
  EXPECT_EQ(lines(), (Lines{"app.catalog.subscription.refresh.ignored:not-subscribed", "app.catalog.subscription.start",
                            sentLine("subscribe", 1, 2, true), sentLine("refresh", 1, 2, true),
                            "app.catalog.subscription.refresh.ignored:not-subscribed"}));
}

TEST_F(AppCatalogSubscription, AnAppCommandPushesOnlyAChangedCatalog) {
  // With no subscription this push writes no line at all, which is why four lines cover start,
  // send, push and deduped.
  subscription->queueAppCatalogStatePush(channels.first, false, "app-launch");  // not subscribed: nothing
  handle(subscriptionRequest({catalog}));
  subscription->queueAppCatalogStatePush(channels.first, false, "app-launch");
  // Pushes run on the executor, so the test waits for their lines.
  waitForLines(4);
  // Notes is now running, which changes the catalog and raises it to version 2.
  platform.apps->setApps({app("mail", true), app("notes", true)});
  subscription->queueAppCatalogStatePush(channels.first, false, "app-activate");
  waitForLines(6);
  EXPECT_EQ(linesFrom(2),
            (Lines{"app.catalog.subscription.push:reason=app-launch", snapshotLine("deduped", "app-launch", 1, 2),
                   "app.catalog.subscription.push:reason=app-activate", sentLine("app-activate", 2, 2, false)}));
}

TEST_F(AppCatalogSubscription, StopEndsPollingAndResetsVersions) {
  handle(subscriptionRequest({}, {catalog}));
  EXPECT_TRUE(lines().empty());  // nothing was subscribed: no stop line

  handle(subscriptionRequest({catalog}));
  platform.apps->setApps({app("mail")});
  ASSERT_TRUE(timeline.waitForSleepers(1));
  poll(4);
  // Stopping must leave no poll loop asleep on the timeline.
  subscription->stop("client-disconnect");
  EXPECT_TRUE(timeline.waitForSleepers(0));
  // Version numbering restarts at 1 for the new subscription, even though version 2 was last sent.
  handle(subscriptionRequest({catalog}));
  EXPECT_EQ(sentCatalogs(*channels.first), (Lines{"1:mail,notes,", "2:mail,", "1:mail,"}));
  EXPECT_EQ(linesFrom(4), (Lines{"app.catalog.subscription.stop:reason=client-disconnect",
                                 "app.catalog.subscription.start", sentLine("subscribe", 1, 1, true)}));
}

TEST_F(AppCatalogSubscription, AFailedPollIsWrittenAndPollingGoesOn) {
  handle(subscriptionRequest({catalog}));
  ASSERT_TRUE(timeline.waitForSleepers(1));
  // Only the next listing fails; the poll writes the error and the loop keeps sleeping and
  // polling.
  platform.apps->failNext("list", HostError::operationFailed("Catalog unavailable."));
  poll(4);
  platform.apps->setApps({app("mail")});
  poll(6);
  EXPECT_EQ(linesFrom(2),
            (Lines{"app.catalog.subscription.poll", "app.catalog.subscription.poll.failed:Catalog unavailable.",
                   "app.catalog.subscription.poll", sentLine("subscription-poll", 2, 1, false)}));
}

TEST_F(AppCatalogSubscription, APollThatFindsItsChannelStaleStops) {
  handle(subscriptionRequest({catalog}));
  ASSERT_TRUE(timeline.waitForSleepers(1));
  // Making the second channel active leaves the subscription's channel stale.
  channels.set(channels.second);
  timeline.advance(pollInterval);
  // Three lines: start, send, stop. The stale poll writes no poll line and never lists the catalog
  // again.
  waitForLines(3);
  EXPECT_EQ(lines().back(), "app.catalog.subscription.stop:reason=stale-channel");
  EXPECT_TRUE(timeline.waitForSleepers(0));
  EXPECT_EQ(platform.apps->calls(), Lines{"list(false,true)"});
}

TEST_F(AppCatalogSubscription, AListingThatFailsFailsTheSubscribeButTheSubscriptionStays) {
  // The subscribe's own listing fails, yet the start line and the poll loop remain; the first poll
  // then sends version 1 unforced, since nothing had been sent.
  platform.apps->failNext("list", HostError::operationFailed("Catalog unavailable."));
  EXPECT_EQ(failureOf(subscriptionRequest({catalog}), channels.first), "Catalog unavailable.");
  ASSERT_TRUE(timeline.waitForSleepers(1));
  poll(3);
  EXPECT_EQ(lines(), (Lines{"app.catalog.subscription.start", "app.catalog.subscription.poll",
                            sentLine("subscription-poll", 1, 2, false)}));
}

}  // namespace
}  // namespace vemora
