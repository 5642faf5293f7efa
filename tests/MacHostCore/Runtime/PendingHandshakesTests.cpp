#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MacHostCore/Transport/StrangerLimit.hpp"
#include "support/Eventually.hpp"
#include "support/FakeChannel.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// The names of the channels that have been closed, in name order.
std::vector<std::string> closedNames(const std::map<std::string, std::shared_ptr<test::FakeChannel>>& channels) {
  std::vector<std::string> names;
  for (const auto& [name, channel] : channels) {
    if (channel->isClosed()) names.push_back(name);
  }
  return names;
}

// A connection whose phone has sent its first message.
std::shared_ptr<test::FakeChannel> spokenChannel() {
  auto channel = std::make_shared<test::FakeChannel>();
  channel->pushEnvelope(Vemora_V1_Envelope());
  return channel;
}

// One thread runs the timers in the order they were started: once the pool has
// run a task posted after both, each timer sleeps or has ended, and once the slow
// handshake has been closed a timer the finished one had kept would be asleep.
TEST(PendingHandshakes, AHandshakeIsClosedExactlyWhenItsTimeIsUpAndAFinishedOneNever) {
  test::ManualTimeline timeline;
  test::IoThreadPool pool(1);
  auto pending = PendingHandshakes::make(pool.executor(), 100ms, {16, 16}, timeline.sleepFunction());
  auto finished = std::make_shared<test::FakeChannel>();
  auto slow = std::make_shared<test::FakeChannel>();
  pending->remove(pending->add(finished));
  pending->add(slow);
  pool.run([]() -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(timeline.pendingSleepers(), 1u);

  timeline.advance(100ms - 1ns);
  EXPECT_EQ(timeline.pendingSleepers(), 1u) << "the timeout ended early";
  EXPECT_FALSE(slow->isClosed());

  timeline.advance(1ns);
  EXPECT_TRUE(test::eventually([&] { return slow->isClosed(); }));
  EXPECT_EQ(timeline.pendingSleepers(), 0u);
  EXPECT_FALSE(finished->isClosed());
  EXPECT_EQ(pending->count(), 0u);
}

// Whatever leaves the set, evicted or closed, takes its timer with it.
TEST(PendingHandshakes, BeyondTheLimitTheOldestIsClosed) {
  test::ManualTimeline timeline;
  test::IoThreadPool pool(2);
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2}, timeline.sleepFunction());
  std::vector<std::shared_ptr<test::FakeChannel>> channels;
  for (int i = 0; i < 3; ++i) {
    channels.push_back(std::make_shared<test::FakeChannel>());
    pending->add(channels.back());
  }
  EXPECT_TRUE(channels[0]->isClosed());
  EXPECT_FALSE(channels[1]->isClosed());
  EXPECT_FALSE(channels[2]->isClosed());
  EXPECT_EQ(pending->count(), 2u);
  EXPECT_TRUE(timeline.waitForSleepers(2));

  pending->closeAll();
  EXPECT_TRUE(channels[1]->isClosed());
  EXPECT_TRUE(channels[2]->isClosed());
  EXPECT_EQ(pending->count(), 0u);
  EXPECT_TRUE(timeline.waitForSleepers(0));
}

// A connection whose first message is being handled is never the one evicted,
// however many strangers come; those in hand are bounded, and one answered and
// read no further is a stranger again, in the order it came.
TEST(PendingHandshakes, AConnectionInHandIsNeverEvictedAndThoseInHandAreBounded) {
  test::ManualTimeline timeline;
  test::IoThreadPool pool(2);
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2}, timeline.sleepFunction());
  std::map<std::string, std::shared_ptr<test::FakeChannel>> channels;
  std::map<std::string, std::uint64_t> tickets;
  auto add = [&](const std::string& name) {
    channels[name] = spokenChannel();
    tickets[name] = pending->add(channels[name]);
  };
  auto closed = [&] { return closedNames(channels); };
  using Names = std::vector<std::string>;

  add("resuming");
  add("pairing");
  EXPECT_TRUE(pending->beginHandling(tickets["resuming"]));
  EXPECT_TRUE(pending->beginHandling(tickets["pairing"]));
  for (const char* stranger : {"a", "b", "c"}) add(stranger);
  EXPECT_EQ(closed(), Names{"a"});
  EXPECT_FALSE(pending->beginHandling(tickets["c"])) << "a third in hand beyond the limit of two";
  EXPECT_FALSE(pending->beginHandling(tickets["a"])) << "an evicted one is not handled";
  EXPECT_EQ(closed(), (Names{"a", "c"}));

  // Refused and answered: a stranger again, here the oldest, evicted before younger ones.
  pending->endHandling(tickets["resuming"]);
  add("d");
  EXPECT_EQ(closed(), (Names{"a", "c", "resuming"}));
  EXPECT_EQ(pending->count(), 3u);

  // Time still ends a handshake in hand.
  EXPECT_TRUE(timeline.waitForSleepers(3));
  timeline.advance(1h);
  EXPECT_TRUE(test::eventually([&] { return channels["pairing"]->isClosed(); }));
  EXPECT_TRUE(test::eventually([&] { return pending->count() == 0; }));
}

// Strangers in three waiting places, each named and from a named source.
struct SourcedStrangers {
  void add(const std::string& name, const std::string& source, bool spoken = true) {
    auto slot = std::make_shared<StrangerLimit::Slot>(limit);
    slot->setSource(source);
    channels[name] = spoken ? spokenChannel() : std::make_shared<test::FakeChannel>();
    tickets[name] = pending->add(channels[name], slot);
  }
  std::vector<std::string> closed() const { return closedNames(channels); }

  test::ManualTimeline timeline;
  test::IoThreadPool pool{2};
  std::shared_ptr<PendingHandshakes> pending =
      PendingHandshakes::make(pool.executor(), 1h, {3, 3}, timeline.sleepFunction());
  std::shared_ptr<StrangerLimit> limit = StrangerLimit::make(100);
  std::map<std::string, std::shared_ptr<test::FakeChannel>> channels;
  std::map<std::string, std::uint64_t> tickets;
};

// Among strangers that have all sent something, the source holding the most
// loses its oldest waiting one beyond the limit; a lone phone from another source
// is never the one, however old it is, and among sources holding as many the
// oldest goes.
TEST(PendingHandshakes, BeyondTheLimitTheSourceHoldingTheMostLosesItsOldest) {
  SourcedStrangers strangers;
  using Names = std::vector<std::string>;

  strangers.add("phone", "127.0.0.1");
  strangers.add("flood 1", "127.0.0.2");
  strangers.add("flood 2", "127.0.0.2");
  strangers.add("flood 3", "127.0.0.2");
  EXPECT_EQ(strangers.closed(), Names{"flood 1"});
  // One in hand still counts for its source, and is never the one closed.
  ASSERT_TRUE(strangers.pending->beginHandling(strangers.tickets["flood 2"]));
  strangers.add("flood 4", "127.0.0.2");
  strangers.add("flood 5", "127.0.0.2");
  EXPECT_EQ(strangers.closed(), (Names{"flood 1", "flood 3"}));
  strangers.add("other 1", "127.0.1.1");
  strangers.add("other 2", "127.0.1.2");
  EXPECT_EQ(strangers.closed(), (Names{"flood 1", "flood 3", "flood 4", "flood 5"}));
  // Sources holding one each: the oldest goes, here the phone.
  strangers.add("other 3", "127.0.1.3");
  EXPECT_EQ(strangers.closed(), (Names{"flood 1", "flood 3", "flood 4", "flood 5", "phone"}));
}

// What has sent nothing goes first, the oldest of it first, whatever its source,
// so that a phone, silent only until its first bytes come right behind its
// connection, is the last of the silent ones to go; and no connection is closed
// by its own arrival while another may go.
TEST(PendingHandshakes, BeyondTheLimitTheOldestThatHasSentNothingGoesFirst) {
  SourcedStrangers strangers;
  using Names = std::vector<std::string>;

  strangers.add("a phone", "127.0.0.1");
  strangers.add("b flood", "127.0.0.2");
  strangers.add("c flood", "127.0.0.2", false);
  strangers.add("d flood", "127.0.0.3", false);
  EXPECT_EQ(strangers.closed(), Names{"c flood"});
  // A newer phone, silent for a moment: older silent ones go before it.
  strangers.add("e phone", "127.0.0.4", false);
  EXPECT_EQ(strangers.closed(), (Names{"c flood", "d flood"}));
  strangers.channels["e phone"]->pushEnvelope(Vemora_V1_Envelope());
  // Now only the one arriving has sent nothing: it is spared, and the source
  // holding the most loses its oldest.
  strangers.add("f flood", "127.0.0.2", false);
  EXPECT_EQ(strangers.closed(), (Names{"b flood", "c flood", "d flood"}));
  // The next arrival finds it still silent.
  strangers.add("g flood", "127.0.0.5", false);
  EXPECT_EQ(strangers.closed(), (Names{"b flood", "c flood", "d flood", "f flood"}));
  EXPECT_EQ(strangers.pending->count(), 3u);
}

// A device's newer connection in hand replaces its older, and no other device's;
// once closed, the set closes whatever comes.
TEST(PendingHandshakes, ADeviceHoldsOneConnectionInHandAndAClosedSetTakesNoMore) {
  test::ManualTimeline timeline;
  test::IoThreadPool pool(2);
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2}, timeline.sleepFunction());
  std::vector<std::shared_ptr<test::FakeChannel>> channels;
  std::vector<std::uint64_t> tickets;
  auto add = [&] {
    channels.push_back(std::make_shared<test::FakeChannel>());
    tickets.push_back(pending->add(channels.back()));
  };
  add();
  add();
  ASSERT_TRUE(pending->beginHandling(tickets[0]));
  pending->claimForDevice(tickets[0], "A");
  ASSERT_TRUE(pending->beginHandling(tickets[1]));
  pending->claimForDevice(tickets[1], "B");
  add();
  EXPECT_FALSE(pending->beginHandling(tickets[2])) << "a third in hand beyond the limit";
  // B is through; A's next try replaces its first.
  pending->remove(tickets[1]);
  add();
  ASSERT_TRUE(pending->beginHandling(tickets[3]));
  pending->claimForDevice(tickets[3], "A");
  EXPECT_TRUE(channels[0]->isClosed());
  EXPECT_FALSE(channels[1]->isClosed());
  EXPECT_FALSE(channels[3]->isClosed());
  EXPECT_EQ(pending->count(), 1u);

  pending->closeAll();
  auto late = std::make_shared<test::FakeChannel>();
  pending->add(late);
  EXPECT_TRUE(late->isClosed());
  EXPECT_EQ(pending->count(), 0u);
  EXPECT_TRUE(timeline.waitForSleepers(0));
}

}  // namespace
}  // namespace vemora
