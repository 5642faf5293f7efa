// Phones connecting to a real runtime over TLS on loopback: pairing and resume,
// the hello exchange, replacement and goodbyes, the command queue and the lock gate.
#include <gtest/gtest.h>

#include <future>

#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Runtime/RuntimeTestBench.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::phoneEnvelope;
using test::RuntimeBench;
using test::TestPhone;
using Texts = std::vector<std::string>;

Vemora_V1_Envelope mouseMove(std::uint64_t requestID, std::int32_t dx, std::uint32_t flags = 0) {
  Vemora_V1_Envelope envelope = phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE, requestID, flags);
  envelope.mutable_mouse_move()->set_dx(dx);
  return envelope;
}

Vemora_V1_Envelope clipboardGet(std::uint64_t requestID, std::uint32_t maxSize) {
  Vemora_V1_Envelope envelope = phoneEnvelope(v1::MESSAGE_TYPE_CLIPBOARD_GET, requestID, 1);
  envelope.mutable_clipboard_get()->set_max_size(maxSize);
  return envelope;
}

// A phone connected but not yet authenticated.
std::shared_ptr<TestPhone> strangerPhone(RuntimeBench& bench, const HostRuntimeSnapshot& snapshot) {
  return bench.run([snapshot]() -> asio::awaitable<std::shared_ptr<TestPhone>> {
    co_return co_await TestPhone::connect(snapshot.tcpPort, test::parsePairingURL(snapshot.qrPayload).spkiSHA256);
  });
}

TEST(HostRuntimeConnections, PairingGivesATokenThenHelloAndHostState) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto phone = strangerPhone(bench, snapshot);
  test::PairingCode code = test::parsePairingURL(snapshot.qrPayload);

  auto result = bench.run([&]() -> asio::awaitable<Vemora_V1_PairingResult> { co_return co_await phone->pair(code); });
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.session_token().size(), 32u);
  EXPECT_EQ(result.session_ttl_seconds(), 7'776'000u);
  // The used code is no longer offered.
  EXPECT_FALSE(bench.runtime->latestStatus().qrPayload.has_value());

  auto hello = bench.run([&]() -> asio::awaitable<Vemora_V1_HostHello> { co_return co_await phone->hello(); });
  EXPECT_EQ(hello.host_id(), snapshot.hostID);
  EXPECT_TRUE(hello.supports_udp());
  EXPECT_EQ(hello.udp_port(), snapshot.udpPort);
  EXPECT_EQ(hello.udp_key().size(), 32u);
  Vemora_V1_Envelope state = bench.next(phone);
  EXPECT_EQ(state.msg_type(), v1::MESSAGE_TYPE_HOST_STATE);
  EXPECT_EQ(state.request_id(), 0u);
  EXPECT_EQ(state.host_state().state_version(), 1u);

  HostRuntimeStatus status = bench.runtime->latestStatus();
  EXPECT_EQ(status.activeConnectionCount, 1);
  ASSERT_TRUE(status.activeClient.has_value());
  EXPECT_EQ(status.activeClient->clientDeviceName, "Test Phone");
}

TEST(HostRuntimeConnections, RefusedPairingsAreAnsweredInTheResult) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  test::PairingCode code = test::parsePairingURL(snapshot.qrPayload);

  struct Case {
    const char* name;
    std::function<void(test::PairingCode&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"wrong token", [](auto& c) { c.pairingToken[0] ^= 0xFF; }, "Pairing token was rejected."},
      {"other host", [](auto& c) { c.hostID = std::string(32, 'f'); }, "Host identity mismatch."},
      {"host id in capitals",
       [](auto& c) {
         for (char& ch : c.hostID) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       "Host identity mismatch."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PairingCode spoilt = code;
    c.spoil(spoilt);
    auto phone = strangerPhone(bench, snapshot);
    auto result =
        bench.run([&]() -> asio::awaitable<Vemora_V1_PairingResult> { co_return co_await phone->pair(spoilt); });
    EXPECT_FALSE(result.success());
    EXPECT_EQ(result.error_message(), c.message);
    EXPECT_FALSE(result.has_session_ttl_seconds());
  }
  // None of them used the window up.
  EXPECT_TRUE(bench.pairedPhone(snapshot) != nullptr);
}

// A phone that never read its answer still holds the token it presented, which
// resumes until the phone has used the token it received for it.
TEST(HostRuntimeConnections, AResumeRotatesTheTokenAndTheOldOneDiesOnceTheNewOneIsUsed) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  Bytes paired = bench.pairedPhone(snapshot)->sessionToken;
  auto resumeWith = [&](Bytes token) {
    auto phone = strangerPhone(bench, snapshot);
    return bench.run([&]() -> asio::awaitable<Vemora_V1_SessionResumeResult> {
      co_return co_await phone->resume(token, snapshot.hostID);
    });
  };

  Vemora_V1_SessionResumeResult unread = resumeWith(paired);
  ASSERT_TRUE(unread.success());
  auto resumed = bench.resumedPhone(snapshot, paired);
  EXPECT_EQ(resumed->sessionToken.size(), 32u);
  EXPECT_NE(resumed->sessionToken, paired);
  EXPECT_EQ(resumeWith(bytesOf(unread.new_session_token())).error_message(), "Unknown session token.");

  bench.resumedPhone(snapshot, resumed->sessionToken);
  Vemora_V1_SessionResumeResult refused = resumeWith(paired);
  EXPECT_FALSE(refused.success());
  EXPECT_EQ(refused.error_message(), "Unknown session token.");
  EXPECT_FALSE(refused.has_new_session_token());
}

TEST(HostRuntimeConnections, AnyOtherFirstMessageIsRefusedAndTheConnectionClosed) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  for (auto type : {v1::MESSAGE_TYPE_CLIENT_HELLO, v1::MESSAGE_TYPE_HEARTBEAT, v1::MESSAGE_TYPE_UNSPECIFIED}) {
    SCOPED_TRACE(type);
    auto phone = strangerPhone(bench, snapshot);
    Vemora_V1_Envelope first = phoneEnvelope(type, 41);
    if (type == v1::MESSAGE_TYPE_CLIENT_HELLO) first.mutable_client_hello();
    if (type == v1::MESSAGE_TYPE_HEARTBEAT) first.mutable_heartbeat();
    bench.send(phone, first);
    Vemora_V1_Envelope answer = bench.next(phone);
    EXPECT_EQ(answer.msg_type(), v1::MESSAGE_TYPE_ERROR);
    EXPECT_EQ(answer.request_id(), 41u);
    EXPECT_EQ(answer.error().code(), v1::ERROR_CODE_NOT_PAIRED);
    EXPECT_EQ(answer.error().message(), "First message must pair or resume a session.");
    EXPECT_EQ(answer.error().failed_request_id(), 41u);
    EXPECT_TRUE(bench.closedWithin(phone, 5s));
    // With a close_notify: the phone knows the refusal is whole.
    EXPECT_TRUE(phone->endedCleanly());
  }
}

TEST(HostRuntimeConnections, ASecondPhoneReplacesTheFirstWhichGetsAGoodbye) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto first = bench.pairedPhone(snapshot, "First");
  bench.next(first);  // host state
  auto second = bench.resumedPhone(snapshot, first->sessionToken);
  EXPECT_EQ(bench.next(second).msg_type(), v1::MESSAGE_TYPE_HOST_STATE);

  Vemora_V1_Envelope goodbye = bench.next(first, 1500ms);
  EXPECT_EQ(goodbye.msg_type(), v1::MESSAGE_TYPE_HOST_GOODBYE);
  EXPECT_EQ(goodbye.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_CLIENT_REPLACED);
  EXPECT_TRUE(bench.closedWithin(first, 1500ms));
  EXPECT_EQ(bench.runtime->latestStatus().activeConnectionCount, 1);

  // The graceful stop says goodbye to the phone that is active now.
  bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->stopGracefully(1s); });
  Vemora_V1_Envelope quit = bench.next(second);
  EXPECT_EQ(quit.host_goodbye().reason(), v1::HOST_GOODBYE_REASON_HOST_APP_QUIT);
  EXPECT_TRUE(bench.closedWithin(second, 1500ms));
}

TEST(HostRuntimeConnections, TheSixtyFifthWaitingCommandEndsTheConnectionUnhandled) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto phone = bench.pairedPhone(snapshot);
  bench.next(phone);
  bench.platform.input->holdCalls();
  bench.send(phone, mouseMove(1, 1));
  ASSERT_TRUE(bench.platform.input->waitForCalls(2));
  for (std::uint64_t id = 2; id <= 65; ++id) bench.send(phone, mouseMove(id, static_cast<std::int32_t>(id)));
  bench.send(phone, mouseMove(66, 66));
  EXPECT_TRUE(bench.closedWithin(phone, 5s));
  bench.platform.input->releaseCalls();
  ASSERT_TRUE(bench.platform.input->waitForCalls(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bench.platform.input->calls(), (Texts{"releaseHeldInput()", "moveMouse(1,0)", "releaseHeldInput()"}));
  EXPECT_EQ(bench.runtime->latestStatus().activeConnectionCount, 0);
}

TEST(HostRuntimeConnections, WhileLockedTheGateRefusesClipboardButNotPointerAndPushesLockChanges) {
  RuntimeBench bench;
  bench.platform.lockState->feed.set(HostLockState::locked);
  HostRuntimeSnapshot snapshot = bench.start();
  auto phone = bench.pairedPhone(snapshot);
  EXPECT_EQ(bench.next(phone).host_state().lock_state(), v1::LOCK_STATE_LOCKED);

  Vemora_V1_Envelope read = phoneEnvelope(v1::MESSAGE_TYPE_CLIPBOARD_GET, 7, 1);
  read.mutable_clipboard_get();
  bench.send(phone, read);
  Vemora_V1_Envelope refusal = bench.next(phone);
  EXPECT_EQ(refusal.error().code(), v1::ERROR_CODE_BLOCKED_WHILE_LOCKED);
  EXPECT_EQ(refusal.error().message(), "Command is blocked while the Mac is locked or lock state is unknown.");
  EXPECT_EQ(refusal.request_id(), 7u);
  EXPECT_EQ(bench.platform.clipboard->calls(), Texts{});

  bench.send(phone, mouseMove(8, 5, 1));
  EXPECT_EQ(bench.next(phone).ack().acked_request_id(), 8u);
  EXPECT_EQ(bench.platform.input->calls(), (Texts{"releaseHeldInput()", "moveMouse(5,0)"}));

  bench.platform.lockState->feed.push(HostLockState::unlocked);
  Vemora_V1_Envelope pushed = bench.next(phone);
  EXPECT_EQ(pushed.msg_type(), v1::MESSAGE_TYPE_HOST_STATE);
  EXPECT_EQ(pushed.host_state().state_version(), 2u);
  EXPECT_EQ(pushed.host_state().lock_state(), v1::LOCK_STATE_UNLOCKED);
}

// The gate judges commands by the latest lock state even while the push of an
// earlier change waits for a phone that has stopped reading.
TEST(HostRuntimeConnections, ALockChangeReachesTheGateAtOnceWhileAnEarlierPushIsStalled) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto stalled = bench.pairedPhone(snapshot);
  bench.next(stalled);

  // Replies far beyond what the connection buffers, which the phone never reads:
  // the host's sends to it stall, and the command processor with them.
  constexpr std::uint32_t replySize = 900'000;
  bench.platform.clipboard->setContents(std::string(replySize, 'x'));
  stalled->stopReading();
  constexpr std::size_t requests = 12;
  for (std::uint64_t id = 1; id <= requests; ++id) bench.send(stalled, clipboardGet(id, replySize));
  std::size_t handled = 0;
  do {
    handled = bench.platform.clipboard->calls().size();
    std::this_thread::sleep_for(300ms);
  } while (bench.platform.clipboard->calls().size() != handled);
  ASSERT_LT(handled, requests);

  auto recorded = [&](const std::string& line) {
    return test::eventually([&] {
      Texts lines = bench.platform.diagnostics->calls();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  };
  bench.platform.lockState->feed.push(HostLockState::locked);
  ASSERT_TRUE(recorded("host.lock_state.changed:state=locked:version=2"));
  bench.platform.lockState->feed.push(HostLockState::unlocked);
  EXPECT_TRUE(recorded("host.lock_state.changed:state=unlocked:version=3"));

  // A phone that takes over meanwhile learns the latest state, and the gate lets
  // its clipboard request through.
  auto replacing = bench.resumedPhone(snapshot, stalled->sessionToken);
  Vemora_V1_Envelope state = bench.next(replacing);
  EXPECT_EQ(state.host_state().lock_state(), v1::LOCK_STATE_UNLOCKED);
  EXPECT_EQ(state.host_state().state_version(), 3u);
  bench.platform.clipboard->setContents("hello");
  bench.send(replacing, clipboardGet(99, 16));
  Vemora_V1_Envelope answer;
  do {
    answer = bench.next(replacing);
  } while (answer.request_id() != 99);
  EXPECT_EQ(answer.msg_type(), v1::MESSAGE_TYPE_CLIPBOARD_DATA) << answer.DebugString();
}

TEST(HostRuntimeConnections, RemovingTheActivePhonesDeviceDisconnectsIt) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto phone = bench.pairedPhone(snapshot);
  bench.next(phone);
  std::string id = bench.runtime->latestStatus().activeClient->id;
  bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->removeTrustedDevice(id); });
  EXPECT_TRUE(bench.closedWithin(phone, 5s));
  EXPECT_EQ(bench.runtime->latestStatus().activeConnectionCount, 0);
  auto devices = bench.run(
      [&]() -> asio::awaitable<std::vector<HostTrustedDevice>> { co_return co_await bench.runtime->trustedDevices(); });
  EXPECT_TRUE(devices.empty());
}

// The display keeps a key down after the phone that pressed it has gone, so every
// way a session ends lets go of what the phone still holds.
TEST(HostRuntimeConnections, WhenThePhonesSessionEndsWhatItHoldsIsReleased) {
  struct Case {
    const char* name;
    std::function<void(RuntimeBench&, const HostRuntimeSnapshot&, const std::shared_ptr<TestPhone>&)> end;
  };
  const Case cases[] = {
      {"disconnect", [](RuntimeBench& bench, auto&,
                        auto& phone) { bench.run([&]() -> asio::awaitable<void> { co_await phone->vanish(); }); }},
      {"replacement",
       [](RuntimeBench& bench, auto& snapshot, auto& phone) { bench.resumedPhone(snapshot, phone->sessionToken); }},
      {"stop", [](RuntimeBench& bench, auto&, auto&) { bench.runtime->stop(); }},
      {"graceful stop",
       [](RuntimeBench& bench, auto&, auto&) {
         bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->stopGracefully(1s); });
       }},
  };
  const std::string shiftDown = "key(225,down,1)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeBench bench;
    HostRuntimeSnapshot snapshot = bench.start();
    auto phone = bench.pairedPhone(snapshot);
    bench.next(phone);
    Vemora_V1_Envelope press = phoneEnvelope(v1::MESSAGE_TYPE_KEY_EVENT, 5, 1);
    press.mutable_key_event()->set_keycode(225);
    press.mutable_key_event()->mutable_modifiers()->set_shift(true);
    press.mutable_key_event()->set_action(v1::KEY_ACTION_DOWN);
    bench.send(phone, press);
    EXPECT_EQ(bench.next(phone).ack().acked_request_id(), 5u);

    c.end(bench, snapshot, phone);
    EXPECT_TRUE(test::eventually([&] {
      Texts calls = bench.platform.input->calls();
      auto pressed = std::find(calls.begin(), calls.end(), shiftDown);
      return std::find(pressed, calls.end(), "releaseHeldInput()") != calls.end();
    })) << testing::PrintToString(bench.platform.input->calls());
  }
}

// Work a phone started must not go on once it has gone or the host stops: the
// delay of a system command and a text being typed are cancelled however the
// session ends. The services here cannot be cut short; the session still ends.
TEST(HostRuntimeConnections, WhenThePhonesSessionEndsItsCommandInHandIsCancelled) {
  struct Command {
    const char* name;
    std::function<Vemora_V1_Envelope()> envelope;
    std::function<test::CallRecorder&(RuntimeBench&)> service;
    // The calls the service has seen once the command is in hand.
    std::size_t callsInHand;
  };
  const Command commands[] = {
      {"delayed shut down",
       [] {
         Vemora_V1_Envelope envelope = phoneEnvelope(v1::MESSAGE_TYPE_SYSTEM_COMMAND, 5, 1);
         envelope.mutable_system_command()->set_action(v1::SYSTEM_ACTION_SHUTDOWN);
         envelope.mutable_system_command()->set_delay_seconds(10);
         envelope.mutable_system_command()->set_force(true);
         return envelope;
       },
       [](RuntimeBench& bench) -> test::CallRecorder& { return *bench.platform.system; }, 1},
      {"text",
       [] {
         Vemora_V1_Envelope envelope = phoneEnvelope(v1::MESSAGE_TYPE_TEXT_INPUT, 5, 1);
         envelope.mutable_text_input()->set_text(std::string(3000, 'x'));
         return envelope;
       },
       // After the release that every session starts with.
       [](RuntimeBench& bench) -> test::CallRecorder& { return *bench.platform.input; }, 2},
  };
  using End = std::function<void(RuntimeBench&, const HostRuntimeSnapshot&, const std::shared_ptr<TestPhone>&)>;
  const std::pair<const char*, End> endings[] = {
      {"disconnect", [](RuntimeBench& bench, auto&,
                        auto& phone) { bench.run([&]() -> asio::awaitable<void> { co_await phone->vanish(); }); }},
      {"replacement",
       [](RuntimeBench& bench, auto& snapshot, auto& phone) { bench.resumedPhone(snapshot, phone->sessionToken); }},
      {"stop", [](RuntimeBench& bench, auto&, auto&) { bench.runtime->stop(); }},
      {"graceful stop",
       [](RuntimeBench& bench, auto&, auto&) {
         bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->stopGracefully(1s); });
       }},
  };
  for (const Command& command : commands) {
    for (const auto& [endingName, end] : endings) {
      SCOPED_TRACE(std::string(command.name) + ", " + endingName);
      RuntimeBench bench;
      HostRuntimeSnapshot snapshot = bench.start();
      auto phone = bench.pairedPhone(snapshot);
      bench.next(phone);
      test::CallRecorder& service = command.service(bench);
      service.holdCalls();
      bench.send(phone, command.envelope());
      ASSERT_TRUE(service.waitForCalls(command.callsInHand));
      EXPECT_FALSE(service.lastTask().isCancelled());

      // The ending may wait for the held service (a stop lets go of held keys).
      auto ended = std::async(std::launch::async, [&, end = end] { end(bench, snapshot, phone); });
      EXPECT_TRUE(test::eventually([&] { return service.lastTask().isCancelled(); }));
      service.releaseCalls();
      ended.get();
    }
  }
}

// A stranger whose time is up is closed at once. One that was answered (a
// refused pairing, left open) gets a close_notify first, so that it reads the
// refusal as whole; one that never was gets none.
TEST(HostRuntimeConnections, AStrangerIsClosedWhenItsTimeIsUpWithAGoodbyeOnlyIfItWasAnswered) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "a refused pairing" : "a stranger that says nothing");
    RuntimeBench bench(HostRuntime::HandshakeLimits{300ms, 16});
    HostRuntimeSnapshot snapshot = bench.start();
    auto stranger = strangerPhone(bench, snapshot);
    if (answered) {
      test::PairingCode wrong = test::parsePairingURL(snapshot.qrPayload);
      wrong.pairingToken[0] ^= 0xFF;
      auto result =
          bench.run([&]() -> asio::awaitable<Vemora_V1_PairingResult> { co_return co_await stranger->pair(wrong); });
      ASSERT_FALSE(result.success());
      // The phone can read the refusal before the host's writer has seen its
      // write complete, and a close in between rightly sends nothing more. In
      // use the 60 s run out long after the answer; here they do once the host
      // has had time to see it written.
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(bench.handshakeTimeline.waitForSleepers(1));
    bench.handshakeTimeline.advance(300ms - 1ns);
    EXPECT_EQ(bench.handshakeTimeline.pendingSleepers(), 1u) << "the handshake's time ended early";
    EXPECT_FALSE(stranger->isClosed());
    bench.handshakeTimeline.advance(1ns);
    EXPECT_TRUE(bench.closedWithin(stranger, 5s));
    EXPECT_EQ(stranger->endedCleanly(), answered);
  }
}

// A cap of five strangers leaves two places to wait for a first message; the
// crowd has all begun TLS, from one address.
TEST(HostRuntimeConnections, BeyondTheLimitTheOldestStrangerIsClosed) {
  RuntimeBench bench(HostRuntime::HandshakeLimits{1h, 16, 5});
  HostRuntimeSnapshot snapshot = bench.start();
  std::vector<std::shared_ptr<TestPhone>> crowd;
  for (int i = 0; i < 3; ++i) crowd.push_back(strangerPhone(bench, snapshot));
  EXPECT_TRUE(bench.closedWithin(crowd[0], 5s));
  EXPECT_FALSE(crowd[1]->isClosed());
  EXPECT_FALSE(crowd[2]->isClosed());
}

// The hello ends the handshake's timer: no time that passes afterwards closes
// the connection.
TEST(HostRuntimeConnections, APhoneThatGetsThroughInTimeIsNotCutOffLater) {
  RuntimeBench bench(HostRuntime::HandshakeLimits{2s, 2});
  HostRuntimeSnapshot snapshot = bench.start();
  auto paired = bench.pairedPhone(snapshot);
  bench.next(paired);
  EXPECT_TRUE(bench.handshakeTimeline.waitForSleepers(0)) << "the handshake's timer still runs";
  bench.handshakeTimeline.advance(1h);
  EXPECT_FALSE(paired->isClosed());
  EXPECT_EQ(bench.runtime->latestStatus().activeConnectionCount, 1);
}

// With room for one stranger only, a phone that has paired and said hello is a
// stranger no more: the next phone is accepted and resumes while it is connected.
TEST(HostRuntimeConnections, APhoneThatHasPairedNoLongerCountsAmongTheStrangers) {
  RuntimeBench bench(HostRuntime::HandshakeLimits{1h, 16, 1});
  HostRuntimeSnapshot snapshot = bench.start();
  auto first = bench.pairedPhone(snapshot);
  auto second = bench.resumedPhone(snapshot, first->sessionToken);
  EXPECT_EQ(bench.runtime->latestStatus().activeConnectionCount, 1);
}

}  // namespace
}  // namespace vemora
