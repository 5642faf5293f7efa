/*
 * Drives MediaStateSubscription against the fixture's fake media platform, fake channels, manual
 * timeline clock and diagnostics lines. The fake's feed sets the state that `state()` reads and
 * pushes updates into the subscription's update stream. Subscribing starts one update loop and
 * sends the current state forced. Loop updates send only changed states, each raising the version.
 * Pushes and transport refreshes (200 ms, 1 s and 3 s after a command) go out only while
 * subscribed. Sends of the topic go out one at a time, and pushes waiting behind a stalled send
 * merge into one. The tests synchronise through line counts, send attempts and the number of
 * sleepers.
 */
#include "MacHostCore/Subscriptions/MediaStateSubscription.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "Base/HostError.hpp"
#include "SubscriptionTestSupport.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::subscriptionRequest;

constexpr auto media = v1::STATE_TOPIC_MEDIA;

// A media state holding only a system volume at the given level.
HostMediaState volume(std::uint32_t level) { return HostMediaState{HostVolumeState{level, false}, std::nullopt}; }

// Each MediaState sent, as "<version>:<volume level>".
Lines sentStates(const test::FakeChannel& channel) {
  Lines states;
  for (const auto& envelope : channel.sentEnvelopes()) {
    EXPECT_EQ(envelope.msg_type(), v1::MESSAGE_TYPE_MEDIA_STATE);
    EXPECT_EQ(envelope.request_id(), 0u);
    states.push_back(std::to_string(envelope.media_state().state_version()) + ":" +
                     std::to_string(envelope.media_state().system_volume().volume_level()));
  }
  return states;
}

// Media snapshot lines carry no count, unlike the catalog's.
std::string sentLine(const std::string& reason, int version, bool force) {
  return "media.subscription.snapshot.sent:reason=" + reason + ":version=" + std::to_string(version) +
         ":force=" + (force ? "true" : "false");
}

class MediaSubscription : public test::SubscriptionFixture {
 protected:
  // `feed.set` changes what `state()` returns without delivering an update to the loop;
  // `feed.push` delivers one.
  MediaSubscription() { platform.media->feed.set(volume(40)); }

  std::string failureOf(Vemora_V1_StateSubscriptionRequest request, std::shared_ptr<HostRuntimeChannel> channel) {
    return SubscriptionFixture::failureOf([&] { return subscription->handleMediaSubscription(request, channel); });
  }
  void handle(Vemora_V1_StateSubscriptionRequest request, std::shared_ptr<HostRuntimeChannel> channel) {
    EXPECT_EQ(failureOf(std::move(request), std::move(channel)), "");
  }
  void handle(Vemora_V1_StateSubscriptionRequest request) { handle(std::move(request), channels.first); }

  std::shared_ptr<MediaStateSubscription> subscription =
      MediaStateSubscription::make(platform.media, EnvelopeFactory(), platform.services().diagnostics, pool.executor(),
                                   channels.function(), timeline.clock(), timeline.sleepFunction());
};

TEST_F(MediaSubscription, SubscribeSendsTheStateAtOnceForcedAndASecondSubscribeStartsNoSecondLoop) {
  handle(subscriptionRequest({media}));
  EXPECT_EQ(sentStates(*channels.first), Lines{"1:40"});
  EXPECT_EQ(lines(), (Lines{"media.subscription.start", sentLine("subscribe", 1, true)}));

  // The topic named twice in one request: it sends again forced at version 1, and the call log
  // shows the update stream opened only once.
  handle(subscriptionRequest({media, media}));
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "1:40"}));
  EXPECT_EQ(lines(),
            (Lines{"media.subscription.start", sentLine("subscribe", 1, true), sentLine("subscribe", 1, true)}));
  EXPECT_EQ(platform.media->calls(), (Lines{"stateUpdates()", "state()", "state()"}));
}

TEST_F(MediaSubscription, TheUpdateLoopSendsOnlyChangesAndAForcedPushRepeats) {
  handle(subscriptionRequest({media}));
  // Equal to what was last sent, so it is deduped and stays at version 1.
  platform.media->feed.push(volume(40));
  waitForLines(3);
  EXPECT_EQ(lines().back(), "media.subscription.snapshot.deduped:reason=subscription-update:version=1");

  platform.media->feed.push(volume(55));
  waitForLines(4);
  EXPECT_EQ(lines().back(), sentLine("subscription-update", 2, false));

  // A forced push sends even though the state is unchanged, keeping version 2.
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  waitForLines(6);
  EXPECT_EQ(linesFrom(4), (Lines{"media.subscription.push:reason=media-command", sentLine("media-command", 2, true)}));

  // Back to the first state: a new version, since another came between.
  platform.media->feed.push(volume(40));
  waitForLines(7);
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "2:55", "2:55", "3:40"}));
}

TEST_F(MediaSubscription, UnsubscribeStopsAndAFreshSubscriptionStartsAgainAtVersion1) {
  // Unsubscribing when nothing was subscribed writes no stop line.
  handle(subscriptionRequest({}, {media}));
  EXPECT_TRUE(lines().empty());  // nothing was subscribed: no stop line

  handle(subscriptionRequest({media}));
  platform.media->feed.push(volume(55));
  waitForLines(3);
  handle(subscriptionRequest({}, {media}));
  EXPECT_EQ(lines().back(), "media.subscription.stop:reason=unsubscribe");

  platform.media->feed.set(volume(60));
  // Stop, start, then one send: named in all three lists.
  handle(subscriptionRequest({media}, {media}, {media}));
  // The new subscription reads the state set while unsubscribed and restarts at version 1.
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "2:55", "1:60"}));
  EXPECT_EQ(lines(), (Lines{"media.subscription.start", sentLine("subscribe", 1, true),
                            sentLine("subscription-update", 2, false), "media.subscription.stop:reason=unsubscribe",
                            "media.subscription.start", sentLine("subscribe", 1, true)}));
}

TEST_F(MediaSubscription, WithoutASubscriptionOnlyARefreshSends) {
  // Neither the push nor the transport refreshes send without a subscription, even once all three
  // delays have passed; only the two refresh requests read and send.
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  subscription->scheduleMediaTransportRefreshes(channels.first);
  // One sleeper per refresh delay.
  ASSERT_TRUE(timeline.waitForSleepers(3));
  timeline.advance(3s);
  handle(subscriptionRequest({}, {}, {media}));
  handle(subscriptionRequest({}, {}, {media}));
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "1:40"}));
  EXPECT_EQ(lines(), (Lines{sentLine("refresh", 1, true), sentLine("refresh", 1, true)}));
  EXPECT_EQ(platform.media->calls(), (Lines{"state()", "state()"}));
}

TEST_F(MediaSubscription, TransportRefreshesPushAt200Ms1SAnd3SOnlyWhileStillSubscribed) {
  handle(subscriptionRequest({media}));
  subscription->scheduleMediaTransportRefreshes(channels.first);
  ASSERT_TRUE(timeline.waitForSleepers(3));
  // At 199 ms none of the three timers has fired yet; the first fires at 200 ms.
  timeline.advance(199ms);
  EXPECT_EQ(timeline.pendingSleepers(), 3u);
  timeline.advance(1ms);
  waitForLines(4);
  // The state changes between the 200 ms and 1 s refreshes, so the 1 s one sends version 2, still
  // forced.
  platform.media->feed.set(volume(41));
  timeline.advance(800ms);
  waitForLines(6);
  EXPECT_EQ(
      linesFrom(2),
      (Lines{"media.subscription.push:reason=media-transport-refresh", sentLine("media-transport-refresh", 1, true),
             "media.subscription.push:reason=media-transport-refresh", sentLine("media-transport-refresh", 2, true)}));

  // Unsubscribed before the 3 s timer fires, so that refresh sends nothing.
  handle(subscriptionRequest({}, {media}));
  timeline.advance(2s);
  // The last refresh woke before this request reached the topic, and did nothing.
  handle(subscriptionRequest({}, {}, {media}));
  // The refresh after unsubscribing numbers from 1 again.
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "1:40", "2:41", "1:41"}));
  EXPECT_EQ(lines().back(), sentLine("refresh", 1, true));
  // Eight lines: start, send, two push-and-send pairs, stop, and the refresh send.
  EXPECT_EQ(lines().size(), 8u);
}

TEST_F(MediaSubscription, ASubscriptionWhoseChannelIsNoLongerActiveGoesSilentAndStops) {
  handle(subscriptionRequest({media}));
  // The first channel is now stale; the push and the next update both find it so, and the
  // subscription stops once.
  channels.set(channels.second);
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  platform.media->feed.push(volume(41));
  waitForLines(3);
  EXPECT_EQ(lines().back(), "media.subscription.stop:reason=stale-channel");

  // A new subscribe on the active channel works and sends the latest state at version 1.
  handle(subscriptionRequest({media}), channels.second);
  EXPECT_EQ(sentStates(*channels.first), Lines{"1:40"});
  EXPECT_EQ(sentStates(*channels.second), Lines{"1:41"});
}

TEST_F(MediaSubscription, AStateThatCannotBeReadFailsTheRequestButTheSubscriptionStays) {
  // The failed read fails the request, but the loop already started, and it sends the first update
  // unforced at version 1.
  platform.media->failNext("state", HostError::operationFailed("Player gone."));
  EXPECT_EQ(failureOf(subscriptionRequest({media}), channels.first), "Player gone.");
  platform.media->feed.push(volume(41));
  waitForLines(2);
  EXPECT_EQ(lines(), (Lines{"media.subscription.start", sentLine("subscription-update", 1, false)}));
}

TEST_F(MediaSubscription, FailedPushesAreWrittenAndTheUpdateLoopGoesOn) {
  handle(subscriptionRequest({media}));
  // Every send now throws; each failure is written with its kind (update or push) and the loop
  // goes on.
  channels.first->failSends(std::make_exception_ptr(HostError::transportUnavailable("Connection lost.")));
  platform.media->feed.push(volume(41));
  waitForLines(3);
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  waitForLines(5);
  channels.first->failSends(nullptr);
  platform.media->feed.push(volume(42));
  // The change after the two failed sends goes out as version 3, so the failed sends still raised
  // the version.
  waitForLines(6);
  EXPECT_EQ(linesFrom(2),
            (Lines{"media.subscription.update.failed:Connection lost.", "media.subscription.push:reason=media-command",
                   "media.subscription.push.failed:reason=media-command:Connection lost.",
                   sentLine("subscription-update", 3, false)}));
}

// A push that finds the phone still receiving an earlier state waits for it,
// then compares with what the phone really got.
TEST_F(MediaSubscription, PushesOfOneTopicGoOutOneAfterTheOther) {
  handle(subscriptionRequest({media}));
  platform.media->feed.set(volume(55));
  // Holds every send until released; the first attempt was the subscribe's send, so two attempts
  // means this push is stuck in its send.
  channels.first->blockSends();
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  while (channels.first->sendAttempts() < 2) std::this_thread::sleep_for(1ms);
  // The 55 update arrives while the push is stuck; the push then sends 2:55, and the update,
  // compared with that, is deduped.
  platform.media->feed.push(volume(55));
  // Gives the update loop time to queue behind the stuck push.
  std::this_thread::sleep_for(20ms);
  channels.first->releaseSends();
  waitForLines(5);
  EXPECT_EQ(lines().back(), "media.subscription.snapshot.deduped:reason=subscription-update:version=2");
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "2:55"}));
}

// A phone that stops reading must not make the host pile up pushes: behind the
// one stuck in the send, every later request merges into one waiting push, which
// is forced when any of them was, carries the latest reason and reads the state
// only when its turn comes.
TEST_F(MediaSubscription, PushesBehindAStalledSendMergeIntoOne) {
  handle(subscriptionRequest({media}));
  channels.first->blockSends();
  // Waits until the forced push is stuck in its send, so every later push queues behind it.
  subscription->queueMediaStatePush(channels.first, true, "media-command");
  while (channels.first->sendAttempts() < 2) std::this_thread::sleep_for(1ms);
  // Only request 20,000 is forced, and the last, 49,999, is odd, so the merged push is forced and
  // carries "media-transport-refresh".
  for (int i = 0; i < 50'000; ++i) {
    subscription->queueMediaStatePush(channels.first, i == 20'000,
                                      i % 2 == 0 ? "media-command" : "media-transport-refresh");
  }
  // Set before release, so the merged push reads 77 when its turn comes.
  platform.media->feed.set(volume(77));
  channels.first->releaseSends();
  waitForLines(6);
  // Gives any extra, unmerged push time to show up before the line list is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(linesFrom(2), (Lines{"media.subscription.push:reason=media-command", sentLine("media-command", 1, true),
                                 "media.subscription.push:reason=media-transport-refresh",
                                 sentLine("media-transport-refresh", 2, true)}));
  EXPECT_EQ(sentStates(*channels.first), (Lines{"1:40", "1:40", "2:77"}));
}

// A burst of transport commands keeps one timer per delay, not three per
// command: each timer fires for the first command of the burst and then for the
// latest, each at its own delay after it.
TEST_F(MediaSubscription, TheTransportRefreshesOfABurstShareOneTimerPerDelay) {
  handle(subscriptionRequest({media}));
  // A thousand commands still leave exactly three timers.
  for (int i = 0; i < 1000; ++i) subscription->scheduleMediaTransportRefreshes(channels.first);
  ASSERT_TRUE(timeline.waitForSleepers(3));
  EXPECT_EQ(timeline.pendingSleepers(), 3u);
  timeline.advance(100ms);
  subscription->scheduleMediaTransportRefreshes(channels.first);  // a later command, at 0.1 s

  // Where the clock goes next, and how many timers then still wait.
  const std::pair<std::chrono::milliseconds, std::size_t> steps[] = {
      {100ms, 3}, {100ms, 2}, {700ms, 2}, {100ms, 1}, {1900ms, 1}, {100ms, 0},
  };
  std::size_t lineCount = 2;
  for (const auto& [by, timersLeft] : steps) {
    timeline.advance(by);
    lineCount += 2;
    waitForLines(lineCount);
    ASSERT_TRUE(timeline.waitForSleepers(timersLeft));
  }
  std::this_thread::sleep_for(50ms);
  // Two lines from the subscribe plus six firings of two lines each.
  EXPECT_EQ(lines().size(), 14u);
  // The state never changed, so every refresh sent version 1, forced.
  EXPECT_EQ(lines().back(), sentLine("media-transport-refresh", 1, true));
}

TEST_F(MediaSubscription, DroppingTheSubscriptionEndsItsWaitingTasks) {
  handle(subscriptionRequest({media}));
  subscription->scheduleMediaTransportRefreshes(channels.first);
  ASSERT_TRUE(timeline.waitForSleepers(3));
  // Dropping the fixture's pointer to the subscription must end all three waiting refresh timers.
  subscription.reset();
  EXPECT_TRUE(timeline.waitForSleepers(0));
}

}  // namespace
}  // namespace vemora
