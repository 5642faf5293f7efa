/*
 * Checks isBlockedByLockPolicy for many message types under all three lock states. Each row is one
 * envelope built by envelopeOf, filled in by an optional callback. Every row must pass while
 * unlocked, and the row gives the expected answer for locked and for an unspecified state. The
 * only rows where the two differ are shutdown, restart and sleep: these are allowed while locked
 * but refused when the state is unspecified.
 */
#include "MacHostCore/Commands/LockPolicy.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vemora {
namespace {

// Takes the type as a raw int so that 0, the unspecified type, can be tested. The callback, if
// any, runs after the header is set.
Vemora_V1_Envelope envelopeOf(int type, const std::function<void(Vemora_V1_Envelope&)>& fill = {}) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(4);
  envelope.set_msg_type(static_cast<Vemora_V1_MessageType>(type));
  if (fill) fill(envelope);
  return envelope;
}

// Takes the action as a raw int so unnamed actions (0 and 42) can be sent and shown to be blocked.
Vemora_V1_Envelope systemCommand(int action) {
  return envelopeOf(v1::MESSAGE_TYPE_SYSTEM_COMMAND, [action](auto& e) {
    e.mutable_system_command()->set_action(static_cast<Vemora_V1_SystemAction>(action));
  });
}

TEST(LockPolicy, RefusesWhatReachesBeyondInputWhileLockedOrUnknown) {
  struct Case {
    const char* name;
    Vemora_V1_Envelope envelope;
    bool blockedWhileLocked;
    bool blockedWhileUnknown;
  };
  // Wraps the filling of a state subscription request, so each row states only which topic lists
  // it adds.
  auto subscription = [](std::function<void(Vemora_V1_StateSubscriptionRequest&)> fill) {
    return envelopeOf(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST,
                      [fill](auto& e) { fill(*e.mutable_state_subscription_request()); });
  };
  // Pure input, heartbeat, gesture, consent and the unspecified type are never blocked. Media,
  // clipboard, browser and app requests are blocked in both states. A subscription request is
  // blocked only when it subscribes to or refreshes a topic, even the unspecified topic; an empty
  // or unsubscribe-only request passes.
  const Case cases[] = {
      {"mouse move", envelopeOf(v1::MESSAGE_TYPE_MOUSE_MOVE), false, false},
      {"scroll", envelopeOf(v1::MESSAGE_TYPE_SCROLL), false, false},
      {"button", envelopeOf(v1::MESSAGE_TYPE_MOUSE_BUTTON), false, false},
      {"key", envelopeOf(v1::MESSAGE_TYPE_KEY_EVENT), false, false},
      {"text", envelopeOf(v1::MESSAGE_TYPE_TEXT_INPUT), false, false},
      {"heartbeat", envelopeOf(v1::MESSAGE_TYPE_HEARTBEAT), false, false},
      {"gesture", envelopeOf(v1::MESSAGE_TYPE_GESTURE), false, false},
      {"unspecified", envelopeOf(0), false, false},
      {"consent", envelopeOf(v1::MESSAGE_TYPE_TELEMETRY_CONSENT), false, false},
      {"media command", envelopeOf(v1::MESSAGE_TYPE_MEDIA_COMMAND), true, true},
      {"clipboard get", envelopeOf(v1::MESSAGE_TYPE_CLIPBOARD_GET), true, true},
      {"clipboard set", envelopeOf(v1::MESSAGE_TYPE_CLIPBOARD_SET), true, true},
      {"browser", envelopeOf(v1::MESSAGE_TYPE_BROWSER_COMMAND), true, true},
      {"app list", envelopeOf(v1::MESSAGE_TYPE_APP_LIST_REQUEST), true, true},
      {"app launch", envelopeOf(v1::MESSAGE_TYPE_APP_LAUNCH), true, true},
      {"app activate", envelopeOf(v1::MESSAGE_TYPE_APP_ACTIVATE), true, true},
      {"app close", envelopeOf(v1::MESSAGE_TYPE_APP_CLOSE), true, true},
      {"app icon", envelopeOf(v1::MESSAGE_TYPE_APP_ICON_REQUEST), true, true},
      {"shutdown", systemCommand(v1::SYSTEM_ACTION_SHUTDOWN), false, true},
      {"restart", systemCommand(v1::SYSTEM_ACTION_RESTART), false, true},
      {"sleep", systemCommand(v1::SYSTEM_ACTION_SLEEP), false, true},
      {"logout", systemCommand(v1::SYSTEM_ACTION_LOGOUT), true, true},
      {"lock", systemCommand(v1::SYSTEM_ACTION_LOCK), true, true},
      {"show desktop", systemCommand(v1::SYSTEM_ACTION_SHOW_DESKTOP), true, true},
      {"unspecified system action", systemCommand(0), true, true},
      {"undefined system action", systemCommand(42), true, true},
      {"empty subscription request", subscription([](auto&) {}), false, false},
      {"only unsubscribing", subscription([](auto& r) { r.add_unsubscribe_topics(v1::STATE_TOPIC_MEDIA); }), false,
       false},
      {"subscribing", subscription([](auto& r) { r.add_subscribe_topics(v1::STATE_TOPIC_MEDIA); }), true, true},
      {"refreshing an unspecified topic",
       subscription([](auto& r) { r.add_refresh_topics(v1::STATE_TOPIC_UNSPECIFIED); }), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the message, an unlocked host must never block it.
    EXPECT_FALSE(isBlockedByLockPolicy(c.envelope, HostLockState::unlocked));
    EXPECT_EQ(isBlockedByLockPolicy(c.envelope, HostLockState::locked), c.blockedWhileLocked);
    EXPECT_EQ(isBlockedByLockPolicy(c.envelope, HostLockState::unspecified), c.blockedWhileUnknown);
  }
}

}  // namespace
}  // namespace vemora
