/*
 * Checks the coordinator that keeps one active phone at a time. Activating returns a fresh
 * connection ID and, when a client was already active, that client's channel with its goodbye
 * flag; only the latest ID may later mark or clear the client. Consent is taken only from the
 * active channel and only with a newer nonzero revision, and any change of client or of flags
 * makes earlier consent snapshots report that they are no longer current. Phone bundles a client
 * record, a fake channel and a UDP session, so the helpers can compare every view the coordinator
 * gives against one object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MacHostCore/Session/HostSessionCoordinator.hpp"
#include "support/FakeChannel.hpp"

namespace vemora {
namespace {

using test::FakeChannel;

// One phone as the runtime hands it to the coordinator.
struct Phone {
  HostActiveClient client;
  // Each Phone gets its own channel and session, so two phones are told apart by pointer even when
  // their client records match.
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  std::shared_ptr<UdpSession> udpSession = std::make_shared<UdpSession>(Bytes(32, 1), Bytes{1, 2, 3, 4});

  explicit Phone(std::string name) : client{"device-" + name, name, "iOS", "2.0"} {}

  // Const, so one Phone can be activated again, as the replacement test does.
  HostSessionCoordinator::Activation activateOn(HostSessionCoordinator& coordinator) const {
    return coordinator.activate(client, channel, udpSession);
  }
};

Vemora_V1_TelemetryConsent consent(std::uint64_t revision, bool analytics, bool usage, bool diagnostics) {
  Vemora_V1_TelemetryConsent message;
  message.set_revision(revision);
  message.set_analytics_consent(analytics);
  message.set_usage_enabled(usage);
  message.set_diagnostics_enabled(diagnostics);
  return message;
}

// All four views are checked together, so a clear that leaves any one of them behind fails here.
void expectNoActiveClient(const HostSessionCoordinator& coordinator) {
  const auto status = coordinator.currentClientStatus();
  EXPECT_EQ(status.activeClient, std::nullopt);
  EXPECT_EQ(status.activeTcpConnectionCount, 0);
  EXPECT_EQ(coordinator.currentChannel(), nullptr);
  EXPECT_EQ(coordinator.currentUdpSession(), nullptr);
}

void expectActive(const HostSessionCoordinator& coordinator, const Phone& phone) {
  const auto status = coordinator.currentClientStatus();
  EXPECT_EQ(status.activeClient, phone.client);
  EXPECT_EQ(status.activeTcpConnectionCount, 1);
  EXPECT_EQ(coordinator.currentChannel(), phone.channel);
  EXPECT_EQ(coordinator.currentUdpSession(), phone.udpSession);
}

TEST(HostSessionCoordinatorTest, ActivationStoresTheClientUnderAFreshConnectionID) {
  HostSessionCoordinator coordinator;
  expectNoActiveClient(coordinator);

  const Phone phone("alpha");
  const auto first = phone.activateOn(coordinator);
  EXPECT_FALSE(first.previousClient.has_value());
  // The pattern accepts only a lowercase random UUID: version digit 4, and a variant digit of 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(first.connectionID,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.connectionID;
  expectActive(coordinator, phone);

  // The same phone again (a new handshake) is a new connection replacing the old.
  const auto second = phone.activateOn(coordinator);
  // A fresh ID on every activation keeps the old connection's ID from touching the new one.
  EXPECT_NE(second.connectionID, first.connectionID);
  ASSERT_TRUE(second.previousClient.has_value());
  // The phone reuses its channel, so the replaced client's channel is that same channel.
  EXPECT_EQ(second.previousClient->channel, phone.channel);
}

TEST(HostSessionCoordinatorTest, ReplacementReturnsThePreviousChannelWithItsGoodbyeFlag) {
  const struct {
    std::string name;
    bool markFirst;
    bool expectedEligible;
  } cases[] = {
      {"replaced before the goodbye mark", false, false},
      {"replaced after the goodbye mark", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSessionCoordinator coordinator;
    const Phone first("first");
    const Phone second("second");
    const std::string firstID = first.activateOn(coordinator).connectionID;
    if (c.markFirst) {
      // Marking succeeds here because firstID is still the active connection's.
      EXPECT_TRUE(coordinator.markGoodbyeEligible(firstID));
    }

    const auto activation = second.activateOn(coordinator);
    ASSERT_TRUE(activation.previousClient.has_value());
    EXPECT_EQ(activation.previousClient->channel, first.channel);
    EXPECT_EQ(activation.previousClient->isGoodbyeEligible, c.expectedEligible);
    EXPECT_FALSE(first.channel->isClosed()) << "closing is the caller's business";
    expectActive(coordinator, second);

    // The replaced connection can neither mark nor clear the new client.
    EXPECT_FALSE(coordinator.markGoodbyeEligible(firstID));
    EXPECT_FALSE(coordinator.clear(firstID));
    expectActive(coordinator, second);

    // Eligibility starts false for the new client.
    const auto cleared = coordinator.clearActiveClient();
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->channel, second.channel);
    EXPECT_FALSE(cleared->isGoodbyeEligible);
  }
}

TEST(HostSessionCoordinatorTest, OnlyTheActivatingConnectionClears) {
  HostSessionCoordinator coordinator;
  const Phone phone("alpha");
  EXPECT_FALSE(coordinator.clear("no-such-connection"));
  EXPECT_FALSE(coordinator.markGoodbyeEligible("no-such-connection"));

  const std::string id = phone.activateOn(coordinator).connectionID;
  EXPECT_FALSE(coordinator.clear("no-such-connection"));
  // An empty ID is refused too, even while a client is active.
  EXPECT_FALSE(coordinator.clear(""));
  expectActive(coordinator, phone);

  EXPECT_TRUE(coordinator.clear(id));
  expectNoActiveClient(coordinator);
  // Clearing forgets the client but leaves the channel open, as replacement does.
  EXPECT_FALSE(phone.channel->isClosed());
  EXPECT_FALSE(coordinator.clear(id));
  EXPECT_FALSE(coordinator.markGoodbyeEligible(id));
  EXPECT_EQ(coordinator.clearActiveClient(), std::nullopt);
}

TEST(HostSessionCoordinatorTest, ClearActiveClientReturnsWhateverIsActive) {
  HostSessionCoordinator coordinator;
  EXPECT_EQ(coordinator.clearActiveClient(), std::nullopt);

  const Phone phone("alpha");
  const std::string id = phone.activateOn(coordinator).connectionID;
  ASSERT_TRUE(coordinator.markGoodbyeEligible(id));
  const auto cleared = coordinator.clearActiveClient();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->channel, phone.channel);
  EXPECT_TRUE(cleared->isGoodbyeEligible);
  expectNoActiveClient(coordinator);
  EXPECT_FALSE(coordinator.clear(id));
}

// A phone's work in hand ends with its session, however the session ends, and
// only then.
TEST(HostSessionCoordinatorTest, AnActivationIsToldWhenItsClientIsNoLongerActive) {
  const struct {
    const char* name;
    std::function<void(HostSessionCoordinator&, const std::string& id)> end;
  } endings[] = {
      {"cleared by its connection", [](HostSessionCoordinator& c, const std::string& id) { EXPECT_TRUE(c.clear(id)); }},
      {"cleared by a stop",
       [](HostSessionCoordinator& c, const std::string&) { EXPECT_TRUE(c.clearActiveClient().has_value()); }},
      {"replaced", [](HostSessionCoordinator& c, const std::string&) { Phone("beta").activateOn(c); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    HostSessionCoordinator coordinator;
    const auto activation = Phone("alpha").activateOn(coordinator);
    EXPECT_FALSE(coordinator.clear("no-such-connection"));
    // The client is marked first, so even a goodbye-eligible client is told when it ends.
    coordinator.markGoodbyeEligible(activation.connectionID);
    EXPECT_FALSE(activation.ended.isSet());
    ending.end(coordinator, activation.connectionID);
    EXPECT_TRUE(activation.ended.isSet());
  }
}

// One client relays consents one after another; each step checks the answer, the
// flags afterwards, and whether the snapshot taken just before it is still current.
TEST(HostSessionCoordinatorTest, ConsentFollowsRevisionsAndFlagsOfTheActiveChannelOnly) {
  // A signed comparison would read this as -1 and rank it below 4; taking it as newest, and
  // refusing 7 after it, shows the comparison is unsigned.
  constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();
  enum class From { activeChannel, strangerChannel, noChannel };
  const struct {
    std::string name;
    From from;
    Vemora_V1_TelemetryConsent message;
    bool changed;
    bool usage;
    bool diagnostics;
  } steps[] = {
      {"another connection", From::strangerChannel, consent(5, true, true, true), false, false, false},
      {"no channel", From::noChannel, consent(5, true, true, true), false, false, false},
      {"revision 0 is never applied", From::activeChannel, consent(0, true, true, true), false, false, false},
      {"usage without analytics stays off", From::activeChannel, consent(1, false, true, true), false, false, false},
      {"everything on", From::activeChannel, consent(2, true, true, true), true, true, true},
      {"the same message again", From::activeChannel, consent(2, true, true, true), false, true, true},
      {"an older revision", From::activeChannel, consent(1, false, false, false), false, true, true},
      {"diagnostics off", From::activeChannel, consent(3, true, true, false), true, true, false},
      {"same flags, newer revision", From::activeChannel, consent(4, true, true, false), false, true, false},
      {"revision 4 was taken though nothing changed", From::activeChannel, consent(4, false, false, false), false, true,
       false},
      {"analytics off turns both off", From::activeChannel, consent(5, false, true, true), true, false, false},
      {"diagnostics only", From::activeChannel, consent(6, true, false, true), true, false, true},
      {"the top revision compares unsigned", From::activeChannel, consent(kMaxRevision, true, true, false), true, true,
       false},
      {"nothing follows the top revision", From::activeChannel, consent(7, true, true, true), false, true, false},
  };

  HostSessionCoordinator coordinator;
  const Phone phone("alpha");
  phone.activateOn(coordinator);
  const auto stranger = std::make_shared<FakeChannel>();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const HostReportingConsent before = coordinator.reportingConsent();
    // Left null for From::noChannel.
    std::shared_ptr<HostRuntimeChannel> channel;
    if (step.from == From::activeChannel) channel = phone.channel;
    if (step.from == From::strangerChannel) channel = stranger;

    EXPECT_EQ(coordinator.updateConsent(step.message, channel), step.changed);
    const HostReportingConsent after = coordinator.reportingConsent();
    EXPECT_EQ(after.usage, step.usage);
    EXPECT_EQ(after.diagnostics, step.diagnostics);
    // A snapshot goes stale exactly when a step changes something: for the repeated revision 2
    // nothing changes and the earlier snapshot stays current.
    EXPECT_EQ(before.isCurrent(), !step.changed);
    EXPECT_TRUE(after.isCurrent());
  }
}

TEST(HostSessionCoordinatorTest, ActivationAndClearResetTheConsentAndStaleOlderSnapshots) {
  HostSessionCoordinator coordinator;
  const Phone first("first");
  const Phone second("second");

  const HostReportingConsent beforeAnyClient = coordinator.reportingConsent();
  EXPECT_FALSE(beforeAnyClient.usage);
  EXPECT_FALSE(beforeAnyClient.diagnostics);
  EXPECT_FALSE(coordinator.updateConsent(consent(1, true, true, true), first.channel)) << "no client is active";

  first.activateOn(coordinator);
  // Activation alone stales the snapshot, though the flags were already off.
  EXPECT_FALSE(beforeAnyClient.isCurrent());
  ASSERT_TRUE(coordinator.updateConsent(consent(9, true, true, true), first.channel));
  const HostReportingConsent firstConsent = coordinator.reportingConsent();
  EXPECT_TRUE(firstConsent.usage);

  // A new client starts with everything off and its revisions from 0 again.
  const std::string secondID = second.activateOn(coordinator).connectionID;
  EXPECT_FALSE(firstConsent.isCurrent());
  const HostReportingConsent reset = coordinator.reportingConsent();
  EXPECT_FALSE(reset.usage);
  EXPECT_FALSE(reset.diagnostics);
  // The first channel is no longer active, so even a higher revision from it is refused.
  EXPECT_FALSE(coordinator.updateConsent(consent(10, true, true, true), first.channel)) << "replaced channel";
  EXPECT_TRUE(coordinator.updateConsent(consent(1, true, false, true), second.channel));

  const HostReportingConsent secondConsent = coordinator.reportingConsent();
  EXPECT_TRUE(secondConsent.diagnostics);
  ASSERT_TRUE(coordinator.clear(secondID));
  EXPECT_FALSE(secondConsent.isCurrent());
  EXPECT_FALSE(coordinator.reportingConsent().diagnostics);
  // After a clear, the channel that was active is refused like any stranger.
  EXPECT_FALSE(coordinator.updateConsent(consent(2, true, true, true), second.channel)) << "cleared channel";
}

TEST(HostSessionCoordinatorTest, SnapshotCheckAnswersFalseOnceTheCoordinatorIsGone) {
  // The snapshot outlives the coordinator that made it.
  HostReportingConsent snapshot;
  {
    HostSessionCoordinator coordinator;
    snapshot = coordinator.reportingConsent();
    EXPECT_TRUE(snapshot.isCurrent());
  }
  EXPECT_FALSE(snapshot.isCurrent());
}

// Many threads at once, as connection tasks, datagram tasks and status polling
// use it: every read sees a consistent state (run under ThreadSanitizer too).
TEST(HostSessionCoordinatorTest, ConcurrentCallersSeeConsistentState) {
  HostSessionCoordinator coordinator;
  const std::vector<Phone> phones{Phone("a"), Phone("b"), Phone("c")};
  std::atomic<bool> inconsistent{false};
  std::vector<std::thread> threads;
  for (const Phone& phone : phones) {
    threads.emplace_back([&coordinator, &phone] {
      // Revisions rise from 1 to 200 within each thread, and diagnostics are always on, so usage
      // without diagnostics can only be seen by a read that mixes two states.
      for (std::uint64_t round = 1; round <= 200; ++round) {
        const std::string id = phone.activateOn(coordinator).connectionID;
        coordinator.markGoodbyeEligible(id);
        coordinator.updateConsent(consent(round, true, round % 2 == 0, true), phone.channel);
        coordinator.clear(id);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto status = coordinator.currentClientStatus();
      // A client is present exactly when the count is 1; any other pairing is a torn read.
      if (status.activeClient.has_value() != (status.activeTcpConnectionCount == 1)) inconsistent = true;
      const HostReportingConsent snapshot = coordinator.reportingConsent();
      if (snapshot.usage && !snapshot.diagnostics) inconsistent = true;
      // The result is ignored; the call is here so that a race with writers would show under
      // ThreadSanitizer.
      snapshot.isCurrent();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(inconsistent.load());
  // Every thread's last activation is followed by its own clear, and no activation comes after the
  // last one overall, so nothing is left active.
  expectNoActiveClient(coordinator);
}

}  // namespace
}  // namespace vemora
