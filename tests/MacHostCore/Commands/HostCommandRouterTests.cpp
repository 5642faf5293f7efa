/*
 * Tests HostCommandRouter across all command kinds. It covers forwarding to the fake services,
 * acknowledgements, data replies, refused wire values, service failures, refused message types,
 * heartbeats, state subscriptions, the report observer with its permission checks, and send
 * failures. Most tests go through RouterBench::handle, which returns the exception that escaped,
 * if any. One test spawns handleCommand directly so it can hold the observer in the middle of a
 * call. test::serviceCalls merges the calls of every fake service as text, so a test can show that
 * no service was touched at all.
 */
#include "MacHostCore/Commands/HostCommandRouter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "MacHostCore/Commands/RouterTestBench.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::error;
using test::RouterBench;
using test::Texts;

// expectedCall is prefixed with the service name, as merged by test::serviceCalls.
struct CommandCase {
  Vemora_V1_MessageType type;
  std::string payload;
  std::string expectedCall;
};

TEST(HostCommandRouter, CommandsReachTheirServiceUnchangedAndAreAcknowledgedOnlyWhenFlagBitZeroAsks) {
  // Boundary values pass through untouched: the lowest 32-bit scroll, volumes 0 and 100, a delay
  // of 4294967295, an empty app id and non-ASCII text. Fields the service does not take, such as
  // client_ts and seq, are dropped, and key modifiers arrive as a single number, 0 when absent.
  const CommandCase cases[] = {
      {v1::MESSAGE_TYPE_MOUSE_MOVE, "mouse_move { dx: -5 dy: 12 client_ts: 99 seq: 3 }", "input.moveMouse(-5,12)"},
      {v1::MESSAGE_TYPE_SCROLL, "scroll { dy: -2147483648 }", "input.scroll(0,-2147483648)"},
      {v1::MESSAGE_TYPE_MOUSE_BUTTON, "mouse_button { button: BUTTON_RIGHT action: BUTTON_ACTION_DOUBLE }",
       "input.mouse(right,double)"},
      {v1::MESSAGE_TYPE_KEY_EVENT,
       "key_event { keycode: 4 action: KEY_ACTION_REPEAT "
       "modifiers { shift: true meta: true caps_lock: true num_lock: true } }",
       "input.key(4,repeated,9)"},
      {v1::MESSAGE_TYPE_KEY_EVENT,
       "key_event { keycode: 999 action: KEY_ACTION_UP modifiers { control: true alt: true } }", "input.key(999,up,6)"},
      {v1::MESSAGE_TYPE_KEY_EVENT, "key_event { keycode: 40 action: KEY_ACTION_DOWN }", "input.key(40,down,0)"},
      {v1::MESSAGE_TYPE_TEXT_INPUT, "text_input { text: \"\" }", "input.text()"},
      {v1::MESSAGE_TYPE_TEXT_INPUT, "text_input { text: \"Gr\\303\\274\\303\\237e \" }", "input.text(Grüße )"},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_SET_VOLUME volume_level: 0 }",
       "media.perform(setVolume(0))"},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_SET_VOLUME volume_level: 100 }",
       "media.perform(setVolume(100))"},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_MUTE }", "media.perform(mute)"},
      {v1::MESSAGE_TYPE_SYSTEM_COMMAND,
       "system_command { action: SYSTEM_ACTION_SHUTDOWN delay_seconds: 4294967295 force: true }",
       "system.perform(shutdown,4294967295,true)"},
      {v1::MESSAGE_TYPE_SYSTEM_COMMAND, "system_command { action: SYSTEM_ACTION_LOCK }",
       "system.perform(lock,0,false)"},
      {v1::MESSAGE_TYPE_CLIPBOARD_SET, "clipboard_set { mime_type: \"text/plain\" text: \"hi\" }",
       "clipboard.setText(hi)"},
      {v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command { action: BROWSER_ACTION_FOCUS_OMNIBOX }",
       "browser.perform(focusOmnibox)"},
      {v1::MESSAGE_TYPE_APP_LAUNCH, "app_launch { app_id: \"org.example.Editor\" }", "apps.launch(org.example.Editor)"},
      {v1::MESSAGE_TYPE_APP_ACTIVATE, "app_activate { app_id: \"\" }", "apps.activate()"},
      {v1::MESSAGE_TYPE_APP_CLOSE, "app_close { app_id: \"org.example.Editor\" force: true }",
       "apps.close(org.example.Editor,true)"},
  };
  for (const CommandCase& c : cases) {
    // Flags 2 and 3 behave like 0 and 1, so only bit 0 decides whether an ack is sent.
    for (std::uint32_t flags : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(c.payload + " flags " + std::to_string(flags));
      RouterBench bench;
      EXPECT_FALSE(bench.handle(test::command(c.type, c.payload, 5, flags)));
      EXPECT_EQ(test::serviceCalls(bench.platform), Texts{c.expectedCall});
      EXPECT_EQ(bench.sent(), (flags & 1) ? Texts{test::ack(5)} : Texts{});
    }
  }
}

// Each request gets exactly one envelope of its reply type even though flags 1 asks for an ack.
TEST(HostCommandRouter, DataRequestsAreAnsweredWithTheirReplyWhateverTheFlagsAndNeverAcknowledged) {
  const std::pair<Vemora_V1_Envelope, Vemora_V1_MessageType> cases[] = {
      {test::command(v1::MESSAGE_TYPE_CLIPBOARD_GET, "clipboard_get {}", 5, 1), v1::MESSAGE_TYPE_CLIPBOARD_DATA},
      {test::command(v1::MESSAGE_TYPE_APP_LIST_REQUEST, "app_list_request {}", 5, 1),
       v1::MESSAGE_TYPE_APP_LIST_RESPONSE},
      {test::command(v1::MESSAGE_TYPE_APP_ICON_REQUEST, "app_icon_request { app_id: \"a\" }", 5, 1),
       v1::MESSAGE_TYPE_APP_ICON_RESPONSE},
      {test::command(v1::MESSAGE_TYPE_HEARTBEAT, "heartbeat { seq: 1 }", 5, 1), v1::MESSAGE_TYPE_HEARTBEAT},
  };
  for (const auto& [request, replyType] : cases) {
    SCOPED_TRACE(request.ShortDebugString());
    RouterBench bench;
    // The catalog knows app "a", so the icon request succeeds instead of answering with an error.
    bench.platform.apps->setApps({{"a", "A", false, false, std::nullopt, 0}});
    EXPECT_FALSE(bench.handle(request));
    auto sent = bench.channel->sentEnvelopes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg_type(), replyType);
  }
}

TEST(HostCommandRouter, RefusedWireValuesAnswerWithTheirCodeAndTextAndTouchNothing) {
  struct Case {
    Vemora_V1_MessageType type;
    std::string payload;
    Vemora_V1_ErrorCode code;
    std::string message;
  };
  // An unspecified enum is INVALID_MESSAGE, and an unknown number is NOT_SUPPORTED with the number
  // in the text. The first mouse case has both fields bad and names the button, so the button is
  // judged first. Volume must lie in 0..100, must be present for set-volume and is refused for any
  // other media action.
  const Case cases[] = {
      {v1::MESSAGE_TYPE_MOUSE_BUTTON, "mouse_button { action: 9 }", v1::ERROR_CODE_INVALID_MESSAGE,
       "Mouse button is unspecified."},
      {v1::MESSAGE_TYPE_MOUSE_BUTTON, "mouse_button { button: 6 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "Mouse button 6 is not supported."},
      {v1::MESSAGE_TYPE_MOUSE_BUTTON, "mouse_button { button: BUTTON_LEFT action: 5 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "Mouse button action 5 is not supported."},
      {v1::MESSAGE_TYPE_MOUSE_BUTTON, "mouse_button { button: BUTTON_LEFT }", v1::ERROR_CODE_INVALID_MESSAGE,
       "Mouse button action is unspecified."},
      {v1::MESSAGE_TYPE_KEY_EVENT, "key_event { keycode: 4 modifiers { shift: true } }", v1::ERROR_CODE_INVALID_MESSAGE,
       "Key action is unspecified."},
      {v1::MESSAGE_TYPE_KEY_EVENT, "key_event { keycode: 4 action: -1 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "Key action -1 is not supported."},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_SET_VOLUME volume_level: 101 }",
       v1::ERROR_CODE_INVALID_MESSAGE, "Media volume_level must be between 0 and 100."},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_SET_VOLUME }",
       v1::ERROR_CODE_INVALID_MESSAGE, "Media set-volume requires volume_level."},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_MUTE volume_level: 0 }",
       v1::ERROR_CODE_INVALID_MESSAGE, "Media volume_level is only valid for set-volume."},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { volume_level: 5 }", v1::ERROR_CODE_INVALID_MESSAGE,
       "Media action is unspecified."},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: 42 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "Media action 42 is not supported."},
      {v1::MESSAGE_TYPE_SYSTEM_COMMAND, "system_command { delay_seconds: 5 }", v1::ERROR_CODE_INVALID_MESSAGE,
       "System action is unspecified."},
      {v1::MESSAGE_TYPE_SYSTEM_COMMAND, "system_command { action: 7 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "System action 7 is not supported."},
      {v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command {}", v1::ERROR_CODE_INVALID_MESSAGE,
       "Browser action is unspecified."},
      {v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command { action: 16 }", v1::ERROR_CODE_NOT_SUPPORTED,
       "Browser action 16 is not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RouterBench bench;
    EXPECT_FALSE(bench.handle(test::command(c.type, c.payload, 5, 1)));
    EXPECT_EQ(bench.sent(), Texts{error(5, c.code, c.message)});
    // A refusal calls no service and involves no runtime delegate.
    EXPECT_EQ(test::serviceCalls(bench.platform), Texts{});
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

TEST(HostCommandRouter, AFailingServiceIsAnsweredWithExactlyOneErrorEnvelopeAndNoAcknowledgement) {
  struct Case {
    Vemora_V1_MessageType type;
    std::string payload;
    std::function<void(test::FakePlatform&)> script;
    std::string message;
    Vemora_V1_ErrorCode code;
    Texts reports;
  };
  // operationFailed, unsupported and authenticationFailed map to codes of the same name. A plain
  // runtime_error becomes OPERATION_FAILED with its what() text. Of these commands, only the media
  // command is reported.
  const Case cases[] = {
      {v1::MESSAGE_TYPE_MOUSE_MOVE,
       "mouse_move { dx: 1 }",
       [](auto& p) { p.input->failNext("moveMouse", HostError::operationFailed("Injection failed.")); },
       "Injection failed.",
       v1::ERROR_CODE_OPERATION_FAILED,
       {}},
      {v1::MESSAGE_TYPE_KEY_EVENT,
       "key_event { keycode: 9999 action: KEY_ACTION_DOWN }",
       [](auto& p) { p.input->failNext("key", HostError::unsupported("Unknown key usage 9999.")); },
       "Unknown key usage 9999.",
       v1::ERROR_CODE_NOT_SUPPORTED,
       {}},
      {v1::MESSAGE_TYPE_TEXT_INPUT,
       "text_input { text: \"x\" }",
       [](auto& p) { p.input->failNext("text", HostError::authenticationFailed("Not allowed.")); },
       "Not allowed.",
       v1::ERROR_CODE_AUTHENTICATION_FAILED,
       {}},
      {v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_PLAY_PAUSE }",
       [](auto& p) { p.media->failNext("perform", HostError::operationFailed("No player.")); }, "No player.",
       v1::ERROR_CODE_OPERATION_FAILED, Texts{"begin(playPause)", "complete(playPause,host(operationFailed))"}},
      {v1::MESSAGE_TYPE_SYSTEM_COMMAND,
       "system_command { action: SYSTEM_ACTION_SLEEP }",
       [](auto& p) { p.system->failNext("perform", std::runtime_error("logind went away")); },
       "logind went away",
       v1::ERROR_CODE_OPERATION_FAILED,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RouterBench bench;
    c.script(bench.platform);
    EXPECT_FALSE(bench.handle(test::command(c.type, c.payload, 5, 1)));
    EXPECT_EQ(bench.sent(), Texts{error(5, c.code, c.message)});
    // The failing service was called once, so nothing is retried.
    EXPECT_EQ(test::serviceCalls(bench.platform).size(), 1u);
    EXPECT_EQ(bench.reports->calls(), c.reports);
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

TEST(HostCommandRouter, EveryTypeThatIsNotAPhoneCommandIsRefusedByItsName) {
  // Negative and unknown numbers are named UNRECOGNIZED(n); known types that do not come from the
  // phone are refused by their name.
  const std::pair<int, std::string> cases[] = {
      {0, "unspecified"},
      {10, "pairingRequest"},
      {13, "sessionResumeResult"},
      {16, "hostState"},
      {19, "gesture"},
      {24, "mediaState"},
      {28, "clipboardData"},
      {31, "appListResponse"},
      {36, "appIconResponse"},
      {38, "appCatalogState"},
      {39, "ack"},
      {40, "error"},
      {42, "hostGoodbye"},
      {43, "telemetryConsent"},
      {99, "UNRECOGNIZED(99)"},
      {-3, "UNRECOGNIZED(-3)"},
  };
  for (const auto& [number, name] : cases) {
    SCOPED_TRACE(name);
    RouterBench bench;
    // A gesture payload under every type: the type alone decides.
    auto refused = test::command(static_cast<Vemora_V1_MessageType>(number), "gesture { scale: 2 }", 9, 1);
    test::ScriptedPermission permission;
    EXPECT_FALSE(bench.handle(refused, permission.answering({true, true})));
    EXPECT_EQ(bench.sent(), Texts{error(9, v1::ERROR_CODE_INVALID_MESSAGE, "Unsupported command type " + name + ".")});
    EXPECT_EQ(bench.reports->calls(), Texts{});
    // Permission is still asked twice for a refused type, even though nothing is reported.
    EXPECT_EQ(*permission.asked, 2);
  }
}

TEST(HostCommandRouter, HeartbeatsAreAnsweredBySequenceNumberAndResponsesAreNot) {
  // The reply always carries request id 0, not the request's 31, and a heartbeat that is itself a
  // response gets no reply.
  const std::pair<std::string, Texts> cases[] = {
      {"heartbeat { seq: 7 }",
       {test::reply(v1::MESSAGE_TYPE_HEARTBEAT, 0, "heartbeat { is_response: true response_to_seq: 7 }")}},
      // The sequence number is echoed even when it is 0.
      {"", {test::reply(v1::MESSAGE_TYPE_HEARTBEAT, 0, "heartbeat { is_response: true response_to_seq: 0 }")}},
      {"heartbeat { seq: 8 is_response: true response_to_seq: 3 }", {}},
  };
  for (const auto& [payload, expected] : cases) {
    SCOPED_TRACE(payload);
    RouterBench bench;
    EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_HEARTBEAT, payload, 31, 1)));
    EXPECT_EQ(bench.sent(), expected);
  }
}

TEST(HostCommandRouter, StateSubscriptionsGoToTheRuntimeUnacknowledgedAndItsFailuresAreAnswered) {
  const std::string request = "subscribe_topics: STATE_TOPIC_MEDIA refresh_topics: STATE_TOPIC_APP_CATALOG";
  auto subscription = test::command(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST,
                                    "state_subscription_request { " + request + " }", 6, 1);
  {
    RouterBench bench;
    EXPECT_FALSE(bench.handle(subscription));
    // The subscription text goes to the runtime as it came, and no ack is sent despite flags 1, so
    // sent=0.
    EXPECT_EQ(bench.delegate->calls(), Texts{"handleStateSubscription(" + request + ",sent=0)"});
    EXPECT_EQ(bench.sent(), Texts{});
  }
  const std::pair<HostError, Vemora_V1_ErrorCode> failures[] = {
      {HostError::operationFailed("Media state unavailable."), v1::ERROR_CODE_OPERATION_FAILED},
      {HostError::unsupported("No such topic."), v1::ERROR_CODE_NOT_SUPPORTED},
  };
  for (const auto& [failure, code] : failures) {
    RouterBench bench;
    bench.delegate->failNext("handleStateSubscription", failure);
    EXPECT_FALSE(bench.handle(subscription));
    // Delegate failures are answered with their message, under the code that matches their kind.
    EXPECT_EQ(bench.sent(), Texts{error(6, code, failure.message())});
  }
  {
    RouterBench bench;
    bench.delegate.reset();
    EXPECT_FALSE(bench.handle(subscription));
    // Without a runtime the subscription is dropped silently, with no error sent.
    EXPECT_EQ(bench.sent(), Texts{});
  }
}

TEST(HostCommandRouter, AReportBeginsOnlyWhenPermittedAndIsCompletedOnlyIfStillPermittedAtTheEnd) {
  auto back = test::command(v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command { action: BROWSER_ACTION_BACK }", 5, 1);
  auto move = test::command(v1::MESSAGE_TYPE_MOUSE_MOVE, "mouse_move { dx: 1 }", 5, 1);
  auto tooLoud = test::command(v1::MESSAGE_TYPE_MEDIA_COMMAND,
                               "media_command { action: MEDIA_ACTION_SET_VOLUME volume_level: 101 }", 5, 1);
  struct Case {
    Vemora_V1_Envelope envelope;
    std::vector<bool> answers;
    Texts reports;
  };
  // The first answer gates begin and the second gates complete. A denied first answer suppresses
  // both calls, and a denied second answer leaves the report begun but never completed. A mouse
  // move is never reported, yet permission is still asked twice.
  const Case cases[] = {
      {back, {true, true}, {"begin(back)", "complete(back,success)"}},
      {back, {false, true}, {}},
      {back, {true, false}, {"begin(back)"}},
      {move, {true, true}, {}},
      // The report follows the wire action, so a refused level is a failed setVolume.
      {tooLoud, {true, true}, {"begin(setVolume)", "complete(setVolume,host(protocolViolation))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope.ShortDebugString() + " " + std::to_string(c.answers[0]) + std::to_string(c.answers[1]));
    RouterBench bench;
    test::ScriptedPermission permission;
    EXPECT_FALSE(bench.handle(c.envelope, permission.answering(c.answers)));
    EXPECT_EQ(bench.reports->calls(), c.reports);
    EXPECT_EQ(*permission.asked, 2);
    // Reporting never changes what is sent: one ack or one error in every case.
    EXPECT_EQ(bench.sent().size(), 1u);
  }

  // With no permission predicate, reports go ahead as if both answers were yes.
  RouterBench withoutPredicate;
  EXPECT_FALSE(withoutPredicate.handle(back));
  EXPECT_EQ(withoutPredicate.reports->calls(), (Texts{"begin(back)", "complete(back,success)"}));

  RouterBench withoutObserver;
  // Passing nullptr as the observer removes reporting entirely; the command is still performed and
  // acked.
  withoutObserver.router =
      HostCommandRouter(nullptr, withoutObserver.platform.services(), withoutObserver.delegate, test::benchEnvelopes());
  EXPECT_FALSE(withoutObserver.handle(back));
  EXPECT_EQ(withoutObserver.platform.browser->calls(), Texts{"perform(back)"});
  EXPECT_EQ(withoutObserver.sent(), Texts{test::ack(5)});
}

TEST(HostCommandRouter, AReportableCommandWaitsForTheObserverBeforeItRuns) {
  RouterBench bench;
  // holdCalls blocks the observer inside its first call, so the test can see what the router does
  // while begin is pending.
  bench.reports->holdCalls();
  auto back = test::command(v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command { action: BROWSER_ACTION_BACK }");
  auto done = asio::co_spawn(bench.pool.executor(), bench.router.handleCommand(back, bench.channel), asio::use_future);
  ASSERT_TRUE(bench.reports->waitForCalls(1));
  // The 20 ms pause would give the router time to reach the browser if it did not wait for begin
  // to return.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bench.platform.browser->calls(), Texts{});
  bench.reports->releaseCalls();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  EXPECT_EQ(bench.platform.browser->calls(), Texts{"perform(back)"});
  EXPECT_EQ(bench.reports->calls(), (Texts{"begin(back)", "complete(back,success)"}));
}

TEST(HostCommandRouter, AnAnswerThatCannotBeSentAfterThePerformedOperationStillReportsSuccess) {
  auto playPause =
      test::command(v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_PLAY_PAUSE }", 5, 1);
  RouterBench bench;
  // Only the ack send fails; the error envelope sent afterwards carries the transport's message,
  // while the report still records the operation's own success.
  bench.channel->failNextSends(1, std::make_exception_ptr(HostError::transportUnavailable("Connection lost.")));
  EXPECT_FALSE(bench.handle(playPause));
  EXPECT_EQ(bench.sent(), Texts{error(5, v1::ERROR_CODE_OPERATION_FAILED, "Connection lost.")});
  EXPECT_EQ(bench.reports->calls(), (Texts{"begin(playPause)", "complete(playPause,success)"}));
  EXPECT_EQ(bench.delegate->calls(), Texts{});
}

TEST(HostCommandRouter, AnErrorEnvelopeThatCannotBeSentIsThrownAfterTheReportIsCompleted) {
  auto playPause =
      test::command(v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_PLAY_PAUSE }", 5, 1);
  struct Case {
    bool serviceFails;
    std::vector<bool> answers;
    Texts reports;
  };
  const Case cases[] = {
      {true, {true, true}, {"begin(playPause)", "complete(playPause,host(operationFailed))"}},
      {false, {true, true}, {"begin(playPause)", "complete(playPause,success)"}},
      {true, {true, false}, {"begin(playPause)"}},
  };
  for (const Case& c : cases) {
    RouterBench bench;
    if (c.serviceFails) bench.platform.media->failNext("perform", HostError::operationFailed("No player."));
    // Every send fails, so handle returns the final send failure after the report has been
    // settled.
    bench.channel->failSends(std::make_exception_ptr(HostError::transportUnavailable("Connection lost.")));
    test::ScriptedPermission permission;
    // Denying the second permission still lets the exception escape, with the report left begun
    // but never completed.
    std::exception_ptr thrown = bench.handle(playPause, permission.answering(c.answers));
    ASSERT_TRUE(thrown);
    EXPECT_EQ(errorDescription(thrown), "Connection lost.");
    EXPECT_EQ(bench.reports->calls(), c.reports);
    EXPECT_EQ(*permission.asked, 2);
    // One answer at most is attempted after the failure: the error envelope.
    EXPECT_EQ(bench.channel->sendAttempts(), c.serviceFails ? 1u : 2u);
  }
}

}  // namespace
}  // namespace vemora
