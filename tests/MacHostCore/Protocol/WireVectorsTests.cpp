// Every byte vector the protocol quotes: the message encodes to it, the bytes decode
// to an equal message, and that message encodes back to the same bytes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <memory>

#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/MessageEquality.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "support/HexBytes.hpp"

namespace vemora {
namespace {

using test::concat;
using test::hexBytes;
using MessagePtr = std::unique_ptr<google::protobuf::Message>;

// Builds a message of type M, lets the row's lambda fill it, and returns it through the base
// Message pointer so rows of different types can share one table.
template <class M>
MessagePtr make(const std::function<void(M&)>& fill) {
  auto message = std::make_unique<M>();
  fill(*message);
  return message;
}

// One quoted vector: a name for the trace, a builder for the expected message, and its exact
// bytes.
struct WireVector {
  std::string name;
  std::function<MessagePtr()> build;
  Bytes bytes;
};

Bytes asciiBytes(std::string_view text) { return bytesOf(text); }

// The thirty-two bytes 0 to 31, used as a session token. It is built once for the message and once
// for the expected bytes, so the two sides match.
Bytes tokenBytes() {
  Bytes token;
  for (std::uint8_t i = 0; i < 32; ++i) token.push_back(i);
  return token;
}

// Rows put zero and empty values next to absent ones to pin presence: ttl 0 is "20 00" and an
// empty token is "1A 00". int64 -1 and UINT64_MAX take the full ten bytes, INT32_MIN in a zigzag
// field takes five, and a -0.0 scale keeps its sign bit as "15 00 00 00 80".
std::vector<WireVector> wireVectors() {
  const std::string textPlain = "text/plain";
  return {
      {"envelope clipboard get",
       [] {
         // Version 4, type 26, request 300 as "AC 02" and flags 1, followed by an empty
         // clipboard_get written as field 26 ("D2 01") with length 0. The payload's field number
         // equals its msg_type.
         return make<Vemora_V1_Envelope>([](auto& e) {
           e.set_version(4);
           e.set_msg_type(v1::MESSAGE_TYPE_CLIPBOARD_GET);
           e.set_request_id(300);
           e.set_flags(1);
           e.mutable_clipboard_get();
         });
       },
       hexBytes("08 04 10 1A 18 AC 02 28 01 D2 01 00")},
      {"envelope with nothing set", [] { return make<Vemora_V1_Envelope>([](auto&) {}); }, {}},
      {"envelope with an empty ack payload", [] { return make<Vemora_V1_Envelope>([](auto& e) { e.mutable_ack(); }); },
       hexBytes("BA 02 00")},
      {"envelope with unnamed msg_type 5",
       [] { return make<Vemora_V1_Envelope>([](auto& e) { e.set_msg_type(static_cast<Vemora_V1_MessageType>(5)); }); },
       hexBytes("10 05")},
      {"pairing result refused by host id",
       [] { return make<Vemora_V1_PairingResult>([](auto& r) { r.set_error_message("Host identity mismatch."); }); },
       concat(hexBytes("12 17"), asciiBytes("Host identity mismatch."))},
      {"pairing result granted",
       [] {
         // A success flag, the token under "1A 20" (length 32), then the lifetime 7,776,000, which
         // encodes as "80 CE DA 03".
         return make<Vemora_V1_PairingResult>([](auto& r) {
           r.set_success(true);
           Bytes token = tokenBytes();
           r.set_session_token(std::string(token.begin(), token.end()));
           r.set_session_ttl_seconds(7'776'000);
         });
       },
       concat(concat(hexBytes("08 01 1A 20"), tokenBytes()), hexBytes("20 80 CE DA 03"))},
      {"pairing result lifetime set to 0",
       [] { return make<Vemora_V1_PairingResult>([](auto& r) { r.set_session_ttl_seconds(0); }); }, hexBytes("20 00")},
      {"resume result with a present empty token",
       [] { return make<Vemora_V1_SessionResumeResult>([](auto& r) { r.set_new_session_token(""); }); },
       hexBytes("1A 00")},
      {"host hello announcements",
       [] {
         // Eight features packed under field 5, then max clipboard 262144, port 54322, the policy
         // and the backends. supports_udp and the other false or empty fields are left out.
         return make<Vemora_V1_HostHello>([](auto& h) {
           for (auto f : {v1::FEATURE_TELEMETRY_CONSENT, v1::FEATURE_MOUSE_INPUT, v1::FEATURE_KEYBOARD_INPUT,
                          v1::FEATURE_MEDIA_CONTROL, v1::FEATURE_SYSTEM_CONTROL, v1::FEATURE_CLIPBOARD_TEXT,
                          v1::FEATURE_APP_LAUNCHER, v1::FEATURE_BROWSER_CONTROL}) {
             h.add_supported_features(f);
           }
           h.set_max_clipboard_bytes(262144);
           h.set_udp_port(54322);
           h.set_lock_policy(v1::LOCK_COMMAND_POLICY_UNLOCK_ONLY);
           h.add_available_input_backends(v1::INPUT_BACKEND_CORE_GRAPHICS);
           h.set_active_input_backend(v1::INPUT_BACKEND_CORE_GRAPHICS);
         });
       },
       hexBytes("2A 08 28 01 02 03 04 05 14 1E  38 80 80 10  48 B2 A8 03  50 01  5A 01 03  60 03")},
      {"host state locked",
       [] {
         return make<Vemora_V1_HostState>([](auto& s) {
           s.set_state_version(1);
           s.set_lock_state(v1::LOCK_STATE_LOCKED);
           s.set_lock_policy(v1::LOCK_COMMAND_POLICY_UNLOCK_ONLY);
           s.set_active_input_backend(v1::INPUT_BACKEND_CORE_GRAPHICS);
         });
       },
       hexBytes("08 01 10 02 18 01 20 03")},
      {"mouse move -5 3",
       [] {
         // dx and dy are zigzag varints, so -5 becomes 9 and 3 becomes 6. Compare position_ms -1
         // further down, a plain int64 that takes ten bytes.
         return make<Vemora_V1_MouseMove>([](auto& m) {
           m.set_dx(-5);
           m.set_dy(3);
         });
       },
       hexBytes("08 09 10 06")},
      {"mouse move smallest dx", [] { return make<Vemora_V1_MouseMove>([](auto& m) { m.set_dx(INT32_MIN); }); },
       hexBytes("08 FF FF FF FF 0F")},
      {"mouse move largest client_ts",
       [] { return make<Vemora_V1_MouseMove>([](auto& m) { m.set_client_ts(UINT64_MAX); }); },
       hexBytes("18 FF FF FF FF FF FF FF FF FF 01")},
      {"key event with all-false modifiers present",
       [] { return make<Vemora_V1_KeyEvent>([](auto& k) { k.mutable_modifiers(); }); }, hexBytes("12 00")},
      {"mouse button 9",
       [] { return make<Vemora_V1_MouseButton>([](auto& b) { b.set_button(static_cast<Vemora_V1_Button>(9)); }); },
       hexBytes("08 09")},
      {"gesture scale -0.0", [] { return make<Vemora_V1_Gesture>([](auto& g) { g.set_scale(-0.0f); }); },
       hexBytes("15 00 00 00 80")},
      {"media set volume 0",
       [] {
         // Volume level 0 is written as "10 00" whether the action is set volume or play pause,
         // and an unset level writes nothing. Levels 100 and 101 both encode, so this layer does
         // not limit the range.
         return make<Vemora_V1_MediaCommand>([](auto& c) {
           c.set_action(v1::MEDIA_ACTION_SET_VOLUME);
           c.set_volume_level(0);
         });
       },
       hexBytes("08 07 10 00")},
      {"media set volume without level",
       [] { return make<Vemora_V1_MediaCommand>([](auto& c) { c.set_action(v1::MEDIA_ACTION_SET_VOLUME); }); },
       hexBytes("08 07")},
      {"media play pause with level 0",
       [] {
         return make<Vemora_V1_MediaCommand>([](auto& c) {
           c.set_action(v1::MEDIA_ACTION_PLAY_PAUSE);
           c.set_volume_level(0);
         });
       },
       hexBytes("08 01 10 00")},
      {"media play pause",
       [] { return make<Vemora_V1_MediaCommand>([](auto& c) { c.set_action(v1::MEDIA_ACTION_PLAY_PAUSE); }); },
       hexBytes("08 01")},
      {"media volume level 100", [] { return make<Vemora_V1_MediaCommand>([](auto& c) { c.set_volume_level(100); }); },
       hexBytes("10 64")},
      {"media volume level 101", [] { return make<Vemora_V1_MediaCommand>([](auto& c) { c.set_volume_level(101); }); },
       hexBytes("10 65")},
      {"media state version 1", [] { return make<Vemora_V1_MediaState>([](auto& s) { s.set_state_version(1); }); },
       hexBytes("08 01")},
      {"media state with present zero volume",
       [] {
         // An empty system_volume message is still present and is written as "12 00".
         return make<Vemora_V1_MediaState>([](auto& s) {
           s.set_state_version(1);
           s.mutable_system_volume();
         });
       },
       hexBytes("08 01 12 00")},
      {"media session with present controls",
       [] { return make<Vemora_V1_MediaSession>([](auto& s) { s.mutable_controls(); }); }, hexBytes("52 00")},
      {"media timeline position -1",
       [] { return make<Vemora_V1_MediaTimeline>([](auto& t) { t.set_position_ms(-1); }); },
       hexBytes("08 FF FF FF FF FF FF FF FF FF 01")},
      {"system sleep",
       [] { return make<Vemora_V1_SystemCommand>([](auto& c) { c.set_action(v1::SYSTEM_ACTION_SLEEP); }); },
       hexBytes("08 03")},
      {"clipboard get 256 KiB", [] { return make<Vemora_V1_ClipboardGet>([](auto& g) { g.set_max_size(262144); }); },
       hexBytes("10 80 80 10")},
      {"clipboard data empty",
       [textPlain] {
         // is_empty true with the MIME type and no text. The next two rows set the text to "" and
         // expect "1A 00" and "12 00", so an empty text is written as present.
         return make<Vemora_V1_ClipboardData>([&](auto& d) {
           d.set_is_empty(true);
           d.set_mime_type(textPlain);
         });
       },
       concat(hexBytes("08 01 12 0A"), asciiBytes(textPlain))},
      {"clipboard data holding the empty text",
       [textPlain] {
         return make<Vemora_V1_ClipboardData>([&](auto& d) {
           d.set_mime_type(textPlain);
           d.set_text("");
         });
       },
       concat(concat(hexBytes("12 0A"), asciiBytes(textPlain)), hexBytes("1A 00"))},
      {"clipboard set of the empty text",
       [textPlain] {
         return make<Vemora_V1_ClipboardSet>([&](auto& s) {
           s.set_mime_type(textPlain);
           s.set_text("");
         });
       },
       concat(concat(hexBytes("0A 0A"), asciiBytes(textPlain)), hexBytes("12 00"))},
      {"subscribe media and app catalog",
       [] {
         // Two topics packed under one tag: the same bytes that the decoding tests also accept in
         // unpacked form.
         return make<Vemora_V1_StateSubscriptionRequest>([](auto& r) {
           r.add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
           r.add_subscribe_topics(v1::STATE_TOPIC_APP_CATALOG);
         });
       },
       hexBytes("0A 02 01 02")},
      {"app close forced",
       [] {
         // force true adds "10 01"; the next row, without force, stops after the app id.
         return make<Vemora_V1_AppClose>([](auto& c) {
           c.set_app_id("x");
           c.set_force(true);
         });
       },
       hexBytes("0A 01 78 10 01")},
      {"app close", [] { return make<Vemora_V1_AppClose>([](auto& c) { c.set_app_id("x"); }); }, hexBytes("0A 01 78")},
      {"ack 7", [] { return make<Vemora_V1_Ack>([](auto& a) { a.set_acked_request_id(7); }); }, hexBytes("08 07")},
      {"ack of the largest request id",
       [] { return make<Vemora_V1_Ack>([](auto& a) { a.set_acked_request_id(UINT64_MAX); }); },
       hexBytes("08 FF FF FF FF FF FF FF FF FF 01")},
      {"goodbye host app quit",
       [] { return make<Vemora_V1_HostGoodbye>([](auto& g) { g.set_reason(v1::HOST_GOODBYE_REASON_HOST_APP_QUIT); }); },
       hexBytes("08 01")},
      {"goodbye client replaced",
       [] {
         return make<Vemora_V1_HostGoodbye>([](auto& g) { g.set_reason(v1::HOST_GOODBYE_REASON_CLIENT_REPLACED); });
       },
       hexBytes("08 02")},
      {"heartbeat reply to 5",
       [] {
         // A reply to 5 writes is_response and response_to_seq. Reply to 0 still writes "18 00",
         // and 300 takes "AC 02", while a response with no seq stops at "10 01".
         return make<Vemora_V1_Heartbeat>([](auto& h) {
           h.set_is_response(true);
           h.set_response_to_seq(5);
         });
       },
       hexBytes("10 01 18 05")},
      {"heartbeat reply to 0",
       [] {
         return make<Vemora_V1_Heartbeat>([](auto& h) {
           h.set_is_response(true);
           h.set_response_to_seq(0);
         });
       },
       hexBytes("10 01 18 00")},
      {"heartbeat reply to 300",
       [] {
         return make<Vemora_V1_Heartbeat>([](auto& h) {
           h.set_is_response(true);
           h.set_response_to_seq(300);
         });
       },
       hexBytes("10 01 18 AC 02")},
      {"heartbeat response without seq",
       [] { return make<Vemora_V1_Heartbeat>([](auto& h) { h.set_is_response(true); }); }, hexBytes("10 01")},
      {"error with an app detail",
       [] {
         // The app detail is nested two levels deep: context as field 4 with length 6, then app as
         // field 2 of the context with length 4, then operation and reason. The two rows after it
         // put codes 203 and 401 as two-byte varints.
         return make<Vemora_V1_Error>([](auto& e) {
           auto* app = e.mutable_context()->mutable_app();
           app->set_operation(v1::APP_OPERATION_LAUNCH);
           app->set_reason(v1::APP_FAILURE_REASON_APP_LAUNCH_FAILED);
         });
       },
       hexBytes("22 06 12 04 08 02 10 02")},
      {"error blocked while locked",
       [] { return make<Vemora_V1_Error>([](auto& e) { e.set_code(v1::ERROR_CODE_BLOCKED_WHILE_LOCKED); }); },
       hexBytes("08 CB 01")},
      {"error app launch failed",
       [] { return make<Vemora_V1_Error>([](auto& e) { e.set_code(v1::ERROR_CODE_APP_LAUNCH_FAILED); }); },
       hexBytes("08 91 03")},
  };
}

// For every row, the built message must encode to the quoted bytes. Those bytes, decoded into a
// fresh instance of the same type, must equal and hash like the built message, and re-encoding the
// decoded message must give back the same bytes.
TEST(WireVectors, EncodeDecodeAndReencodeEveryQuotedVector) {
  for (const WireVector& vector : wireVectors()) {
    SCOPED_TRACE(vector.name);
    MessagePtr built = vector.build();
    EXPECT_EQ(encodeMessage(*built), vector.bytes);

    // New() returns an empty message of the built message's concrete type, so decoding needs no
    // type named per row.
    MessagePtr decoded(built->New());
    decodeMessageInto(vector.bytes, *decoded);
    EXPECT_TRUE(messagesEqual(*decoded, *built));
    EXPECT_EQ(messageHash(*decoded), messageHash(*built));
    EXPECT_EQ(encodeMessage(*decoded), vector.bytes);
  }
}

}  // namespace
}  // namespace vemora
