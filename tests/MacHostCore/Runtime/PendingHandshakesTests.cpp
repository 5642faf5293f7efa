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
  auto pending = PendingHandshakes::make(pool.executor(), 100ms, {16, 16, 16}, timeline.sleepFunction());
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
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2, 2}, timeline.sleepFunction());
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
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2, 2}, timeline.sleepFunction());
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

using Clock = std::chrono::steady_clock;

// What a stranger has done by the time it is looked at: silent since its
// connection `age` ago, or heard last `age` ago.
struct Shown {
  const char* name;
  bool heard;
  Clock::duration age;
  // The address it comes from.
  const char* source = "127.0.0.1";
  // Heard, it was let make its TLS state (otherwise its record waits for its turn).
  bool inTls = true;
};

// Strangers, each named, with a slot of its own, in `limits`' places, whose gate
// is the set's.
struct Strangers {
  explicit Strangers(PendingHandshakes::Limits limits)
      : pending(PendingHandshakes::make(pool.executor(), 1h, limits, timeline.sleepFunction(), admitted)) {}

  void add(const Shown& shown) {
    auto channel = std::make_shared<test::FakeChannel>();
    const auto since = Clock::now() - shown.age;
    shown.heard ? channel->heardAt(since) : channel->silentSince(since);
    slots[shown.name] = std::make_shared<StrangerLimit::Slot>(limit);
    slots[shown.name]->setSource(shown.source);
    // Let in before it is added, as a phone's whole first record may be.
    if (shown.heard && shown.inTls) {
      EXPECT_TRUE(slots[shown.name]->mayBeginTls());
    }
    channels[shown.name] = channel;
    tickets[shown.name] = pending->add(channel, slots[shown.name]);
  }
  // Its first TLS record has come just now and it asks to make its TLS state.
  bool hear(const std::string& name) {
    channels[name]->heardAt(Clock::now());
    return slots[name]->mayBeginTls();
  }
  std::vector<std::string> closed() const { return closedNames(channels); }

  test::ManualTimeline timeline;
  test::IoThreadPool pool{2};
  std::shared_ptr<AdmittedAddresses> admitted = AdmittedAddresses::make();
  std::shared_ptr<PendingHandshakes> pending;
  std::shared_ptr<StrangerLimit> limit =
      StrangerLimit::make(100, [this](const StrangerLimit::Slot& slot) { return pending->admitToTls(slot); });
  std::map<std::string, std::shared_ptr<test::FakeChannel>> channels;
  std::map<std::string, std::shared_ptr<StrangerLimit::Slot>> slots;
  std::map<std::string, std::uint64_t> tickets;
};

// Beyond the waiting places one goes, judged by what it has done: silent past
// the grace, the oldest first; otherwise, among the rest (the heard, and the
// silent still within the grace), whichever has kept the host waiting longest
// since it last sent anything, however old or young; never the one arriving
// while another may go.
TEST(PendingHandshakes, BeyondTheWaitingPlacesTheSilentPastTheGraceGoFirstThenTheStalest) {
  struct Case {
    const char* name;
    // In the order they came.
    std::vector<Shown> waiting;
    Shown arriving;
    std::vector<std::string> closed;
  };
  const std::vector<Case> cases = {
      {"silent past the grace before a heard one stalled longer",
       {{"heard 5 s ago", true, 5s}, {"silent for 1 s", false, 1s}, {"heard just now", true, 0s}},
       {"new", false, 0s},
       {"silent for 1 s"}},
      {"the oldest silent past the grace first",
       {{"silent for 2 s", false, 2s}, {"silent for 1 s", false, 1s}, {"heard just now", true, 0s}},
       {"new", false, 0s},
       {"silent for 2 s"}},
      {"silent within the grace: a stalled heard one goes first",
       {{"heard 300 ms ago", true, 300ms}, {"silent for 100 ms", false, 100ms}, {"heard 10 ms ago", true, 10ms}},
       {"new", true, 0s},
       {"heard 300 ms ago"}},
      {"silent within the grace, but longer than any heard one's wait",
       {{"silent for 400 ms", false, 400ms}, {"heard 50 ms ago", true, 50ms}, {"heard 10 ms ago", true, 10ms}},
       {"new", false, 0s},
       {"silent for 400 ms"}},
      {"the stalest, not the oldest",
       {{"oldest, heard just now", true, 0s}, {"heard 200 ms ago", true, 200ms}, {"heard 100 ms ago", true, 100ms}},
       {"new", true, 0s},
       {"heard 200 ms ago"}},
      {"the one arriving is spared, silent as it is",
       {{"heard 10 ms ago", true, 10ms}, {"heard 5 ms ago", true, 5ms}, {"heard 1 ms ago", true, 1ms}},
       {"new", false, 0s},
       {"heard 10 ms ago"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strangers strangers({3, 3, 3});
    for (const Shown& shown : c.waiting) strangers.add(shown);
    EXPECT_TRUE(strangers.closed().empty());
    strangers.add(c.arriving);
    EXPECT_EQ(strangers.closed(), c.closed);
    EXPECT_EQ(strangers.pending->count(), 3u);
  }
}

// Only as many heard strangers as their places hold TLS state: one whose first
// record comes beyond them closes the stalest other heard one, and no silent one,
// also when it is added only after it asked; the one in hand holds no such place
// and never goes. Once the set is closed, none may begin TLS.
TEST(PendingHandshakes, BeyondThePlacesOfTheHeardTheStalestHeardOneGoes) {
  using Names = std::vector<std::string>;
  Strangers strangers({5, 2, 1});
  strangers.add({"in hand", true, 1s});
  ASSERT_TRUE(strangers.pending->beginHandling(strangers.tickets["in hand"]));
  strangers.add({"silent for 2 s", false, 2s});
  strangers.add({"heard 300 ms ago", true, 300ms});
  strangers.add({"heard 100 ms ago", true, 100ms});
  strangers.add({"phone", false, 0s});
  EXPECT_TRUE(strangers.closed().empty());

  EXPECT_TRUE(strangers.hear("phone"));
  EXPECT_EQ(strangers.closed(), Names{"heard 300 ms ago"});

  // Asked before it was added: counted once it is.
  auto early = std::make_shared<StrangerLimit::Slot>(strangers.limit);
  auto earlyChannel = std::make_shared<test::FakeChannel>();
  earlyChannel->heardAt(Clock::now());
  EXPECT_TRUE(early->mayBeginTls());
  strangers.channels["early"] = earlyChannel;
  strangers.pending->add(earlyChannel, early);
  EXPECT_EQ(strangers.closed(), (Names{"heard 100 ms ago", "heard 300 ms ago"}));
  EXPECT_EQ(strangers.pending->count(), 4u);

  strangers.pending->closeAll();
  auto late = std::make_shared<StrangerLimit::Slot>(strangers.limit);
  EXPECT_FALSE(late->mayBeginTls());
}

// A stranger whose first record is whole but that waits for its turn to make
// TLS state takes none of the places of those that hold it, whether its record
// came before or after it was added: a flood of records the host cannot get to
// does not close a phone waiting on its own network, and such a stranger is
// judged by when it sent its record, like the rest.
TEST(PendingHandshakes, StrangersWaitingForTheirTurnHoldNoTlsPlace) {
  Strangers strangers({3, 1, 1});
  strangers.add({"phone", false, 150ms});
  ASSERT_TRUE(strangers.hear("phone"));
  // Its handshake's answer has been on its way for 100 ms.
  strangers.channels["phone"]->heardAt(Clock::now() - 100ms);
  strangers.add({"record 200 ms ago", true, 200ms, "127.0.0.1", false});
  strangers.add({"record 50 ms ago", false, 60ms});
  strangers.channels["record 50 ms ago"]->heardAt(Clock::now() - 50ms);
  strangers.add({"new", true, 0s, "127.0.0.1", false});
  EXPECT_EQ(strangers.closed(), std::vector<std::string>{"record 200 ms ago"});
  EXPECT_EQ(strangers.pending->count(), 3u);
}

// Beyond the TLS places, and beyond the waiting places when all that wait hold
// TLS state, the source that holds the most of them gives one up: a phone a long
// round trip away, staler than any of the strangers one address floods it with,
// keeps its place.
TEST(PendingHandshakes, BeyondTheTlsOrTheWaitingPlacesTheSourceHoldingTheMostGivesOneUp) {
  struct Case {
    const char* name;
    PendingHandshakes::Limits limits;
    // Another of the flood's arrives, silent, once the rest hold TLS state.
    bool oneMoreArrives;
  };
  for (const Case& c :
       {Case{"beyond the TLS places", {5, 2, 1}, false}, Case{"beyond the waiting places", {3, 3, 1}, true}}) {
    SCOPED_TRACE(c.name);
    Strangers strangers(c.limits);
    strangers.add({"phone", false, 150ms});
    ASSERT_TRUE(strangers.hear("phone"));
    strangers.channels["phone"]->heardAt(Clock::now() - 100ms);
    strangers.add({"flood 1", false, 60ms, "127.0.2.1"});
    ASSERT_TRUE(strangers.hear("flood 1"));
    strangers.channels["flood 1"]->heardAt(Clock::now() - 50ms);
    strangers.add({"flood 2", false, 0s, "127.0.2.1"});
    ASSERT_TRUE(strangers.hear("flood 2"));
    if (c.oneMoreArrives) {
      EXPECT_TRUE(strangers.closed().empty());
      strangers.add({"flood 3", false, 0s, "127.0.2.1"});
    }
    EXPECT_EQ(strangers.closed(), std::vector<std::string>{"flood 1"});
  }
}

// An address a trusted phone was admitted from (and only a granted one) keeps two
// strangers in each kind of place while other addresses give theirs up, however
// stale its own: a phone's try and its retry survive a flood from many addresses,
// each holding one. Beyond those two it is ranked like any other, so a flood
// from the phone's own address gives up its own and keeps another phone in.
TEST(PendingHandshakes, AnAdmittedAddressKeepsTwoStrangersInEachKindOfPlace) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    PendingHandshakes::Limits limits;
    std::vector<Shown> waiting;
    // Another arrives, silent, or asks for TLS state.
    Shown arriving;
    Names closed;
  };
  const std::vector<Case> cases = {
      {"beyond the TLS places",
       {6, 3, 1},
       {{"phone's retry", true, 300ms, "127.0.0.1"},
        {"phone", true, 200ms, "127.0.0.1"},
        {"flood", true, 10ms, "127.0.2.1"}},
       {"new", true, 0s, "127.0.2.2"},
       {"flood"}},
      {"beyond the waiting places",
       {3, 3, 1},
       {{"phone's retry", false, 100ms, "127.0.0.1"},
        {"phone", true, 200ms, "127.0.0.1"},
        {"flood", true, 10ms, "127.0.2.1"}},
       {"new", false, 0s, "127.0.2.2"},
       {"flood"}},
      {"a flood from the phone's own address, beyond the TLS places",
       {8, 5, 1},
       {{"other phone", true, 400ms, "127.0.0.5"},
        {"app 1", true, 300ms, "127.0.0.1"},
        {"app 2", true, 250ms, "127.0.0.1"},
        {"app 3", true, 50ms, "127.0.0.1"},
        {"phone", true, 10ms, "127.0.0.1"}},
       {"app 4", true, 0s, "127.0.0.1"},
       {"app 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strangers strangers(c.limits);
    strangers.admitted->admit("A", "127.0.0.1");
    for (const Shown& shown : c.waiting) strangers.add(shown);
    ASSERT_TRUE(strangers.closed().empty());
    if (c.arriving.heard) {
      strangers.add({c.arriving.name, false, 0s, c.arriving.source});
      EXPECT_TRUE(strangers.hear(c.arriving.name));
    } else {
      strangers.add(c.arriving);
    }
    EXPECT_EQ(strangers.closed(), c.closed);
  }

  // A granted phone's address is remembered as its device's; its other strangers
  // keep their places from then on.
  Strangers strangers({3, 3, 3});
  strangers.add({"phone's retry", true, 500ms, "127.0.0.7"});
  strangers.add({"phone", true, 0s, "127.0.0.7"});
  strangers.add({"flood", true, 10ms, "127.0.2.1"});
  EXPECT_FALSE(strangers.admitted->contains("127.0.0.7"));
  ASSERT_TRUE(strangers.pending->beginHandling(strangers.tickets["phone"]));
  strangers.pending->claimForDevice(strangers.tickets["phone"], "A");
  EXPECT_TRUE(strangers.admitted->contains("127.0.0.7"));
  strangers.add({"new 1", false, 0s, "127.0.2.2"});
  strangers.add({"new 2", false, 0s, "127.0.2.3"});
  EXPECT_EQ(strangers.closed(), Names{"flood"});
}

// A device's newer connection in hand replaces its older, and no other device's;
// once closed, the set closes whatever comes.
TEST(PendingHandshakes, ADeviceHoldsOneConnectionInHandAndAClosedSetTakesNoMore) {
  test::ManualTimeline timeline;
  test::IoThreadPool pool(2);
  auto pending = PendingHandshakes::make(pool.executor(), 1h, {2, 2, 2}, timeline.sleepFunction());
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
