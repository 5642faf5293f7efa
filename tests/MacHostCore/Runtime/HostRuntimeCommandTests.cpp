// Commands of every family sent by a paired phone through the real runtime,
// answered over TLS and carried out on the recording fakes.
#include <gtest/gtest.h>

#include "MacHostCore/Runtime/RuntimeTestBench.hpp"

namespace vemora {
namespace {

using test::phoneEnvelope;
using test::RuntimeBench;
using test::TestPhone;
using Texts = std::vector<std::string>;

// Fixture shared by both tests: a started runtime, one phone that has paired with it, and that
// phone's first host state already read, so each later next() returns the answer to the command
// just sent.
class HostRuntimeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The snapshot carries the pairing code that pairedPhone needs, so start must come first.
    snapshot = bench.start();
    phone = bench.pairedPhone(snapshot);
    bench.next(phone);  // host state
  }

  // Sends a command asking for an acknowledgement and returns the host's answer.
  Vemora_V1_Envelope ask(Vemora_V1_MessageType type, std::uint64_t requestID,
                         const std::function<void(Vemora_V1_Envelope&)>& fill) {
    Vemora_V1_Envelope command = phoneEnvelope(type, requestID, 1);
    fill(command);
    bench.send(phone, command);
    // Takes the very next envelope as the answer, so it only fits commands that draw exactly one
    // reply and no pushed state in between.
    return bench.next(phone);
  }

  // An ack carries the request id twice, in the envelope and in the ack body; both must match.
  static void expectAck(const Vemora_V1_Envelope& answer, std::uint64_t requestID) {
    EXPECT_EQ(answer.msg_type(), v1::MESSAGE_TYPE_ACK) << answer.ShortDebugString();
    EXPECT_EQ(answer.request_id(), requestID);
    EXPECT_EQ(answer.ack().acked_request_id(), requestID);
  }

  RuntimeBench bench;
  HostRuntimeSnapshot snapshot;
  std::shared_ptr<TestPhone> phone;
};

TEST_F(HostRuntimeCommands, InputMediaAndSystemCommandsAreCarriedOutAndAcknowledged) {
  // Only dx is set; the recorded call shows the unset dy as 0.
  expectAck(ask(v1::MESSAGE_TYPE_MOUSE_MOVE, 10, [](auto& e) { e.mutable_mouse_move()->set_dx(-5); }), 10);
  expectAck(ask(v1::MESSAGE_TYPE_KEY_EVENT, 11,
                [](auto& e) {
                  auto* key = e.mutable_key_event();
                  // The three modifier flags reach the fake as the single number in the recorded
                  // key call below.
                  key->set_keycode(4);
                  key->set_action(v1::KEY_ACTION_DOWN);
                  key->mutable_modifiers()->set_shift(true);
                  key->mutable_modifiers()->set_meta(true);
                  key->mutable_modifiers()->set_caps_lock(true);
                }),
            11);
  // Non-ASCII text reaches the input service unchanged.
  expectAck(ask(v1::MESSAGE_TYPE_TEXT_INPUT, 12, [](auto& e) { e.mutable_text_input()->set_text("héllo"); }), 12);
  // Every session starts by letting go of what an earlier one may have left down.
  EXPECT_EQ(bench.platform.input->calls(),
            (Texts{"releaseHeldInput()", "moveMouse(-5,0)", "key(4,down,9)", "text(héllo)"}));

  expectAck(ask(v1::MESSAGE_TYPE_MEDIA_COMMAND, 13,
                [](auto& e) {
                  e.mutable_media_command()->set_action(v1::MEDIA_ACTION_SET_VOLUME);
                  e.mutable_media_command()->set_volume_level(40);
                }),
            13);
  EXPECT_EQ(bench.platform.media->calls(), Texts{"perform(setVolume(40))"});

  expectAck(ask(v1::MESSAGE_TYPE_SYSTEM_COMMAND, 14,
                [](auto& e) {
                  e.mutable_system_command()->set_action(v1::SYSTEM_ACTION_SLEEP);
                  e.mutable_system_command()->set_force(true);
                }),
            14);
  // The delay was never set and is passed on as 0, together with the force flag.
  EXPECT_EQ(bench.platform.system->calls(), Texts{"perform(sleep,0,true)"});

  // 101 is one past the largest level accepted; the refusal is an error, not an ack, and names the
  // failed request.
  Vemora_V1_Envelope refused = ask(v1::MESSAGE_TYPE_MEDIA_COMMAND, 15, [](auto& e) {
    e.mutable_media_command()->set_action(v1::MEDIA_ACTION_SET_VOLUME);
    e.mutable_media_command()->set_volume_level(101);
  });
  EXPECT_EQ(refused.error().code(), v1::ERROR_CODE_INVALID_MESSAGE);
  EXPECT_EQ(refused.error().message(), "Media volume_level must be between 0 and 100.");
  EXPECT_EQ(refused.error().failed_request_id(), 15u);

  // Sent without ask: the reply is a heartbeat response rather than an ack, it echoes the sequence
  // number, and its request id is 0 instead of 16.
  Vemora_V1_Envelope heartbeat = phoneEnvelope(v1::MESSAGE_TYPE_HEARTBEAT, 16, 1);
  heartbeat.mutable_heartbeat()->set_seq(7);
  bench.send(phone, heartbeat);
  Vemora_V1_Envelope reply = bench.next(phone);
  EXPECT_TRUE(reply.heartbeat().is_response());
  EXPECT_EQ(reply.heartbeat().response_to_seq(), 7u);
  EXPECT_EQ(reply.request_id(), 0u);
}

TEST_F(HostRuntimeCommands, ClipboardBrowserAndAppCommands) {
  expectAck(ask(v1::MESSAGE_TYPE_CLIPBOARD_SET, 20,
                [](auto& e) {
                  e.mutable_clipboard_set()->set_mime_type("text/plain");
                  e.mutable_clipboard_set()->set_text("copied on the phone");
                }),
            20);
  // Reads back what request 20 stored, with the same MIME type.
  Vemora_V1_Envelope data = ask(v1::MESSAGE_TYPE_CLIPBOARD_GET, 21, [](auto& e) { e.mutable_clipboard_get(); });
  EXPECT_EQ(data.request_id(), 21u);
  EXPECT_EQ(data.clipboard_data().text(), "copied on the phone");
  EXPECT_EQ(data.clipboard_data().mime_type(), "text/plain");

  // Binary clipboard data is refused as not supported, and the check below confirms the text from
  // request 20 is still there.
  Vemora_V1_Envelope binary = ask(v1::MESSAGE_TYPE_CLIPBOARD_SET, 22, [](auto& e) {
    e.mutable_clipboard_set()->set_mime_type("text/plain");
    e.mutable_clipboard_set()->set_binary_data("\x89PNG");
  });
  EXPECT_EQ(binary.error().code(), v1::ERROR_CODE_NOT_SUPPORTED);
  EXPECT_EQ(bench.platform.clipboard->contents(), "copied on the phone");

  // Makes the fake browser's next perform call throw; the runtime turns the error into
  // OPERATION_DENIED and keeps its message, action and reason in the error's context.
  bench.platform.browser->failNext(
      "perform", HostBrowserControlError::operationDenied(HostBrowserAction::newTab,
                                                          HostBrowserFailureReason::noSupportedBrowserFocused,
                                                          "No supported browser is frontmost."));
  Vemora_V1_Envelope browser = ask(v1::MESSAGE_TYPE_BROWSER_COMMAND, 23, [](auto& e) {
    e.mutable_browser_command()->set_action(v1::BROWSER_ACTION_NEW_TAB);
  });
  EXPECT_EQ(browser.error().code(), v1::ERROR_CODE_OPERATION_DENIED);
  EXPECT_EQ(browser.error().message(), "No supported browser is frontmost.");
  EXPECT_EQ(browser.error().context().browser().action(), v1::BROWSER_ACTION_NEW_TAB);
  EXPECT_EQ(browser.error().context().browser().reason(), v1::BROWSER_FAILURE_REASON_NO_SUPPORTED_BROWSER_FOCUSED);

  // One app in the fake's list, so the response has exactly one entry.
  bench.platform.apps->setApps({{"org.example.Editor", "Editor", true, false, std::nullopt, 0}});
  Vemora_V1_Envelope list = ask(v1::MESSAGE_TYPE_APP_LIST_REQUEST, 24, [](auto& e) { e.mutable_app_list_request(); });
  ASSERT_EQ(list.app_list_response().apps_size(), 1);
  EXPECT_EQ(list.app_list_response().apps(0).app_id(), "org.example.Editor");
  expectAck(
      ask(v1::MESSAGE_TYPE_APP_LAUNCH, 25, [](auto& e) { e.mutable_app_launch()->set_app_id("org.example.Editor"); }),
      25);
  // The launch reaches the apps service only after the list call, in the order the requests were
  // sent.
  EXPECT_EQ(bench.platform.apps->calls(), (Texts{"list(false)", "launch(org.example.Editor)"}));
}

}  // namespace
}  // namespace vemora
