// Sealed pointer datagrams and state subscriptions through the real runtime.
#include <gtest/gtest.h>

#include <cstdio>

#include "MacHostCore/Runtime/RuntimeTestBench.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::phoneEnvelope;
using test::RuntimeBench;
using test::TestPhone;
using Texts = std::vector<std::string>;

// Builds a phone envelope carrying pointer motion: two deltas and the phone's timestamp, as either
// a mouse move or a scroll.
Vemora_V1_Envelope pointer(Vemora_V1_MessageType type, std::int32_t dx, std::int32_t dy, std::uint64_t clientTs) {
  Vemora_V1_Envelope envelope = phoneEnvelope(type);
  Vemora_V1_MouseMove motion;
  motion.set_dx(dx);
  motion.set_dy(dy);
  motion.set_client_ts(clientTs);
  // Both messages have the same fields, so one encoding serves either payload.
  if (type == v1::MESSAGE_TYPE_SCROLL) {
    envelope.mutable_scroll()->ParseFromString(motion.SerializeAsString());
  } else {
    *envelope.mutable_mouse_move() = motion;
  }
  return envelope;
}

class HostRuntimeUdpAndState : public ::testing::Test {
 protected:
  // Each test starts with a running host and one paired phone. Its first pushed host state is
  // already consumed, so next() in the tests returns later messages.
  void SetUp() override {
    snapshot = bench.start();
    phone = bench.pairedPhone(snapshot);
    bench.next(phone);  // host state
  }

  // Sends the given bytes unchanged from the phone to the snapshot's UDP port. Callers seal them
  // or malform them on purpose.
  void sendDatagram(Bytes datagram) {
    bench.run([&]() -> asio::awaitable<void> { co_await phone->sendDatagram(datagram, snapshot.udpPort); });
  }

  // Sends a subscription request with request ID 30, with topics filled in by the caller, and
  // returns the first message that follows.
  Vemora_V1_Envelope subscribe(std::function<void(Vemora_V1_StateSubscriptionRequest&)> fill) {
    Vemora_V1_Envelope request = phoneEnvelope(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST, 30, 1);
    fill(*request.mutable_state_subscription_request());
    bench.send(phone, request);
    return bench.next(phone);
  }

  RuntimeBench bench;
  HostRuntimeSnapshot snapshot;
  std::shared_ptr<TestPhone> phone;
};

TEST_F(HostRuntimeUdpAndState, SealedPointerDatagramsReachTheInputDirectlyOrSmoothed) {
  sendDatagram(phone->seal(pointer(v1::MESSAGE_TYPE_MOUSE_MOVE, 3, -4, 1000)));
  sendDatagram(phone->seal(pointer(v1::MESSAGE_TYPE_SCROLL, 0, 12, 1008)));
  // The first valid datagram is preceded by a releaseHeldInput call, so two datagrams give three
  // input calls.
  ASSERT_TRUE(bench.platform.input->waitForCalls(3));
  EXPECT_EQ(bench.platform.input->calls(), (Texts{"releaseHeldInput()", "moveMouse(3,-4)", "scroll(0,12)"}));

  bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->setMouseInputSmoothingEnabled(true); });
  // Three moves of (1,1) are stamped 2000, 2008 and 2016, 8 apart on the phone's clock.
  for (std::uint64_t i = 0; i < 3; ++i) {
    sendDatagram(phone->seal(pointer(v1::MESSAGE_TYPE_MOUSE_MOVE, 1, 1, 2000 + 8 * i)));
  }
  // Replayed on the host's clock; motions that fall due in one tick are merged, so
  // what counts is that all of it arrives.
  auto smoothedMotion = [&] {
    Texts calls = bench.platform.input->calls();
    int dx = 0;
    int dy = 0;
    // The sum starts after the three calls made before smoothing and counts only moveMouse lines.
    for (auto call = calls.begin() + 3; call != calls.end(); ++call) {
      int x = 0;
      int y = 0;
      if (std::sscanf(call->c_str(), "moveMouse(%d,%d)", &x, &y) == 2) {
        dx += x;
        dy += y;
      }
    }
    return std::pair(dx, dy);
  };
  // The total must reach (3,3), the sum of the three sent moves, however they were merged.
  EXPECT_TRUE(test::eventually([&] { return smoothedMotion() == std::pair(3, 3); }));
}

TEST_F(HostRuntimeUdpAndState, ReplayedTamperedAndShortDatagramsAreRefused) {
  Bytes datagram = phone->seal(pointer(v1::MESSAGE_TYPE_MOUSE_MOVE, 7, 0, 1));
  sendDatagram(datagram);
  // The two expected calls are the release and the first move.
  ASSERT_TRUE(bench.platform.input->waitForCalls(2));

  // Rejection reasons are printed to stdout, which is captured here.
  testing::internal::CaptureStdout();
  // Sending the same sealed bytes a second time is a replay.
  sendDatagram(datagram);
  Bytes tampered = phone->seal(pointer(v1::MESSAGE_TYPE_MOUSE_MOVE, 8, 0, 2));
  // Flipping one bit of the last byte makes authentication fail, as the printed reason below
  // shows.
  tampered.back() ^= 0x01;
  sendDatagram(tampered);
  // Twenty-nine zero bytes are rejected as too short.
  sendDatagram(Bytes(29, 0));
  // A heartbeat is no pointer input: dropped without a word.
  Vemora_V1_Envelope heartbeat = phoneEnvelope(v1::MESSAGE_TYPE_HEARTBEAT);
  heartbeat.mutable_heartbeat();
  sendDatagram(phone->seal(heartbeat));
  sendDatagram(phone->seal(pointer(v1::MESSAGE_TYPE_MOUSE_MOVE, 9, 0, 3)));
  // The move with dx 9 is the third input call, because none of the datagrams sent between produce
  // one.
  ASSERT_TRUE(bench.platform.input->waitForCalls(3));
  std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(bench.platform.input->calls(), (Texts{"releaseHeldInput()", "moveMouse(7,0)", "moveMouse(9,0)"}));
  EXPECT_NE(printed.find("udp.packet.rejected: UDP replay rejected."), std::string::npos) << printed;
  EXPECT_NE(printed.find("udp.packet.rejected: AES-GCM authentication failed."), std::string::npos) << printed;
  EXPECT_NE(printed.find("udp.packet.rejected: UDP packet too short."), std::string::npos) << printed;
}

TEST_F(HostRuntimeUdpAndState, MediaSubscriptionPushesVersionOneThenAfterACommand) {
  // The media feed starts with volume 30, not muted, and no other media state.
  bench.platform.media->feed.set(HostMediaState{HostVolumeState{30, false}, std::nullopt});
  Vemora_V1_Envelope first = subscribe([](auto& r) { r.add_subscribe_topics(v1::STATE_TOPIC_MEDIA); });
  EXPECT_EQ(first.msg_type(), v1::MESSAGE_TYPE_MEDIA_STATE);
  EXPECT_EQ(first.media_state().state_version(), 1u);
  EXPECT_EQ(first.media_state().system_volume().volume_level(), 30u);

  Vemora_V1_Envelope mute = phoneEnvelope(v1::MESSAGE_TYPE_MEDIA_COMMAND, 31, 1);
  mute.mutable_media_command()->set_action(v1::MEDIA_ACTION_MUTE);
  bench.send(phone, mute);
  // The ack echoes request ID 31 before the forced push.
  EXPECT_EQ(bench.next(phone).ack().acked_request_id(), 31u);
  // Forced: the unchanged state is pushed again, with its version.
  Vemora_V1_Envelope pushed = bench.next(phone);
  EXPECT_EQ(pushed.msg_type(), v1::MESSAGE_TYPE_MEDIA_STATE);
  EXPECT_EQ(pushed.media_state().state_version(), 1u);
}

TEST_F(HostRuntimeUdpAndState, AppCatalogSubscriptionPushesTheCatalogAndItsChanges) {
  // The app is given a two-byte icon, yet the pushed catalog carries no icon bytes for it.
  bench.platform.apps->setApps({{"org.example.Editor", "Editor", false, false, Bytes{1, 2}, 64}});
  Vemora_V1_Envelope catalog = subscribe([](auto& r) { r.add_subscribe_topics(v1::STATE_TOPIC_APP_CATALOG); });
  ASSERT_EQ(catalog.app_catalog_state().apps_size(), 1);
  EXPECT_EQ(catalog.app_catalog_state().state_version(), 1u);
  EXPECT_TRUE(catalog.app_catalog_state().apps(0).icon_png().empty());

  // The app now reports running, so the catalog pushed after the launch carries version 2.
  bench.platform.apps->setApps({{"org.example.Editor", "Editor", true, true, std::nullopt, 0}});
  Vemora_V1_Envelope launch = phoneEnvelope(v1::MESSAGE_TYPE_APP_LAUNCH, 32, 1);
  launch.mutable_app_launch()->set_app_id("org.example.Editor");
  bench.send(phone, launch);
  EXPECT_EQ(bench.next(phone).ack().acked_request_id(), 32u);
  Vemora_V1_Envelope changed = bench.next(phone);
  EXPECT_EQ(changed.app_catalog_state().state_version(), 2u);
  EXPECT_TRUE(changed.app_catalog_state().apps(0).is_running());
}

TEST_F(HostRuntimeUdpAndState, LockingStopsBothSubscriptions) {
  subscribe([](auto& r) {
    r.add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
    r.add_subscribe_topics(v1::STATE_TOPIC_APP_CATALOG);
  });
  // subscribe() returned the media state, and this reads the catalog pushed after it.
  bench.next(phone);  // the catalog after the media state
  bench.platform.lockState->feed.push(HostLockState::locked);
  // Locking pushes a host state that shows the locked state to the phone.
  EXPECT_EQ(bench.next(phone).host_state().lock_state(), v1::LOCK_STATE_LOCKED);
  // Both subscriptions must log a stop with the reason lock-state. The check polls until both
  // lines are present.
  EXPECT_TRUE(test::eventually([&] {
    Texts lines = bench.platform.diagnostics->calls();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    return has("media.subscription.stop:reason=lock-state") && has("app.catalog.subscription.stop:reason=lock-state");
  }));

  // Nothing more is pushed: a media change after the lock goes nowhere.
  bench.platform.media->feed.push(HostMediaState{HostVolumeState{80, true}, std::nullopt});
  // With nothing pushed within 300 ms, next throws.
  EXPECT_THROW(bench.next(phone, 300ms), std::runtime_error);
}

}  // namespace
}  // namespace vemora
