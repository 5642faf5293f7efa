// The package's wire rules at their edges: unknown fields, open enumerations,
// presence, packing, one-of resolution, failures and equality.
#include <gtest/gtest.h>

#include <cmath>

#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/MessageEquality.hpp"
#include "MacHostCore/Protocol/ProtoEnumText.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "support/HexBytes.hpp"

namespace vemora {
namespace {

using test::hexBytes;

// Decodes a spaced hex string as a message of type M. The nesting limit is passed through so a
// test can set it below the default.
template <class M>
M decodeHex(std::string_view hex, int nestingLimit = kDefaultNestingLimit) {
  return decodeMessage<M>(hexBytes(hex), nestingLimit);
}

// "30 09" is field 6 as varint 9, which the envelope does not declare, yet it survives decoding.
// Re-encoding writes the declared empty ack (field 39, "BA 02 00") first and the kept field after
// it. The kept field also counts in equality, so the message differs from one holding only the
// ack.
TEST(EncodingRules, UnrecognisedFieldsAreKeptAndMovedBehindDeclaredOnes) {
  auto envelope = decodeHex<Vemora_V1_Envelope>("30 09 BA 02 00");
  EXPECT_TRUE(envelope.has_ack());
  EXPECT_EQ(encodeMessage(envelope), hexBytes("BA 02 00 30 09"));

  auto plain = decodeHex<Vemora_V1_Envelope>("BA 02 00");
  EXPECT_FALSE(messagesEqual(envelope, plain));
}

// "50 01" is field 10 read as a varint, but field 10 is a payload member that needs
// length-delimited bytes. So no payload case is set and the pair is written back unchanged.
// Likewise "0D 01 02 03 04" puts field 1 as a 32-bit value next to the varint version, and the
// version stays 4.
TEST(EncodingRules, DeclaredFieldWithWrongWireTypeIsKeptAsUnrecognised) {
  auto envelope = decodeHex<Vemora_V1_Envelope>("50 01");
  EXPECT_EQ(envelope.payload_case(), Vemora_V1_Envelope::PAYLOAD_NOT_SET);
  EXPECT_EQ(encodeMessage(envelope), hexBytes("50 01"));

  auto version = decodeHex<Vemora_V1_Envelope>("08 04 0D 01 02 03 04");
  EXPECT_EQ(version.version(), 4u);
  EXPECT_EQ(encodeMessage(version), hexBytes("08 04 0D 01 02 03 04"));
}

// Numbers without names are kept as numbers: 6 in a packed feature list and 3 in lock_state both
// decode and encode back to the same bytes. The unnamed 6 reports "UNRECOGNIZED" as its case name.
TEST(EncodingRules, EnumerationsAreOpen) {
  auto hello = decodeHex<Vemora_V1_ClientHello>("22 03 01 06 02");
  ASSERT_EQ(hello.supported_features_size(), 3);
  EXPECT_EQ(static_cast<int>(hello.supported_features(1)), 6);
  EXPECT_EQ(enumCaseName(hello.supported_features(1)), "UNRECOGNIZED");
  EXPECT_EQ(encodeMessage(hello), hexBytes("22 03 01 06 02"));

  auto state = decodeHex<Vemora_V1_HostState>("10 03");
  EXPECT_EQ(static_cast<int>(state.lock_state()), 3);
  EXPECT_EQ(encodeMessage(state), hexBytes("10 03"));

  struct Case {
    int number;
    const char* name;
  };
  // Among the error codes, 100 and 401 have names while 99 and 402 do not, so the name lookup is
  // checked on both sides of a named value.
  for (auto [number, name] :
       {Case{99, "UNRECOGNIZED"}, Case{402, "UNRECOGNIZED"}, Case{100, "notPaired"}, Case{401, "appLaunchFailed"}}) {
    EXPECT_EQ(enumCaseName(static_cast<Vemora_V1_ErrorCode>(number)), name) << number;
  }
  // Fixes the number of declared values, so adding or removing one is caught here.
  EXPECT_EQ(v1::Feature_descriptor()->value_count(), 11);
  EXPECT_EQ(v1::ErrorCode_descriptor()->value_count(), 20);
}

// Each pair differs only by a field that is present at its zero value, such as "10 00" for volume
// level 0 or "18 00" for a reply to sequence 0, and presence alone must make the messages unequal.
// An empty modifiers message or an empty context also counts as present.
TEST(EncodingRules, ExplicitPresenceIsKeptApartFromTheDefault) {
  auto present = decodeHex<Vemora_V1_MediaCommand>("08 07 10 00");
  auto absent = decodeHex<Vemora_V1_MediaCommand>("08 07");
  EXPECT_TRUE(present.has_volume_level());
  EXPECT_FALSE(absent.has_volume_level());
  EXPECT_FALSE(messagesEqual(present, absent));

  auto replyToZero = decodeHex<Vemora_V1_Heartbeat>("10 01 18 00");
  auto response = decodeHex<Vemora_V1_Heartbeat>("10 01");
  EXPECT_TRUE(replyToZero.has_response_to_seq());
  EXPECT_FALSE(response.has_response_to_seq());
  EXPECT_FALSE(messagesEqual(replyToZero, response));

  auto withModifiers = decodeHex<Vemora_V1_KeyEvent>("12 00");
  EXPECT_FALSE(messagesEqual(withModifiers, Vemora_V1_KeyEvent()));

  Vemora_V1_Error noContext;
  Vemora_V1_Error emptyContext;
  emptyContext.mutable_context();
  EXPECT_FALSE(messagesEqual(noContext, emptyContext));
}

// "08 01 08 02" sends the two topics as separate varints, and "0A 02 01 02" sends them as one
// packed run. Both decode the same, and encoding always writes the packed form.
TEST(EncodingRules, RepeatedEnumerationsAreReadPackedOrUnpackedAndWrittenPacked) {
  auto unpacked = decodeHex<Vemora_V1_StateSubscriptionRequest>("08 01 08 02");
  auto packed = decodeHex<Vemora_V1_StateSubscriptionRequest>("0A 02 01 02");
  EXPECT_TRUE(messagesEqual(unpacked, packed));
  EXPECT_EQ(encodeMessage(unpacked), hexBytes("0A 02 01 02"));
}

// An ack followed by a heartbeat with seq 5 leaves only the heartbeat set. Two mouse moves merge
// instead: the first sets dx to zigzag 9, which is -5, the second sets dy to zigzag 6, which is 3,
// and both values survive.
TEST(EncodingRules, OneOfLastMemberWinsAndSameCaseMerges) {
  auto lastWins = decodeHex<Vemora_V1_Envelope>("BA 02 00 CA 02 02 08 05");
  EXPECT_EQ(lastWins.payload_case(), Vemora_V1_Envelope::kHeartbeat);
  EXPECT_EQ(lastWins.heartbeat().seq(), 5u);

  auto merged = decodeHex<Vemora_V1_Envelope>("8A 01 02 08 09 8A 01 02 10 06");
  EXPECT_EQ(merged.mouse_move().dx(), -5);
  EXPECT_EQ(merged.mouse_move().dy(), 3);

  // Text "a" followed by binary data "b" leaves the binary member set, and the text then reads as
  // empty.
  auto clipboard = decodeHex<Vemora_V1_ClipboardSet>("12 01 61 1A 01 62");
  EXPECT_EQ(clipboard.payload_case(), Vemora_V1_ClipboardSet::kBinaryData);
  EXPECT_EQ(clipboard.text(), "");

  auto browserThenApp = decodeHex<Vemora_V1_ErrorContext>("0A 02 08 01 12 02 08 02");
  EXPECT_EQ(browserThenApp.detail_case(), Vemora_V1_ErrorContext::kApp);

  // The first browser detail sets action 1 and the second sets reason 3. Both remain, because
  // repeats of the same member merge.
  auto twoBrowsers = decodeHex<Vemora_V1_ErrorContext>("0A 02 08 01 0A 02 10 03");
  EXPECT_EQ(twoBrowsers.browser().action(), v1::BROWSER_ACTION_BACK);
  EXPECT_EQ(twoBrowsers.browser().reason(), v1::BROWSER_FAILURE_REASON_BROWSER_LAUNCH_FAILED);
}

TEST(EncodingRules, LaterScalarOccurrenceOverwrites) {
  auto envelope = decodeHex<Vemora_V1_Envelope>("08 03 08 04");
  EXPECT_EQ(envelope.version(), 4u);
}

// Every input must throw ProtobufDecodingError, and the request id set beforehand must still be 42
// afterwards, so a failed decode does not touch that field.
TEST(EncodingRules, InvalidBytesFailTheWholeDecodeAndLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // The UTF-8 case reaches field 22 with a three-byte body whose inner field 1 holds the single
  // byte FF. The last case gives a mouse move whose one-byte body, "08", is a key with no value.
  const Case cases[] = {
      {"truncated key value", "08"},
      {"length beyond the end", "0A 05 01"},
      {"varint longer than ten bytes", "08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"field number 0", "00 00"},
      {"wire type 7", "0F"},
      {"invalid UTF-8 in a nested string", "B2 01 03 0A 01 FF"},
      {"payload that fails to decode", "8A 01 01 08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vemora_V1_Envelope target;
    target.set_request_id(42);
    EXPECT_THROW(decodeMessageInto(hexBytes(c.hex), target), ProtobufDecodingError);
    EXPECT_EQ(target.request_id(), 42u);
  }
}

// The controls message sits three levels below the envelope, so the default limit accepts it and a
// limit of 2 rejects it.
TEST(EncodingRules, NestingBeyondTheCallersLimitFails) {
  // envelope > media_state > primary_session > controls
  Vemora_V1_Envelope envelope;
  envelope.mutable_media_state()->mutable_primary_session()->mutable_controls()->set_next_enabled(true);
  Bytes bytes = encodeMessage(envelope);
  EXPECT_NO_THROW(decodeMessage<Vemora_V1_Envelope>(bytes));
  EXPECT_THROW(decodeMessage<Vemora_V1_Envelope>(bytes, 2), ProtobufDecodingError);
}

// Negative and positive zero compare equal and hash alike. A NaN rotation makes a message unequal
// even to its own copy, as float comparison does.
TEST(EncodingRules, FloatsCompareAsNumbers) {
  Vemora_V1_Gesture negativeZero;
  negativeZero.set_scale(-0.0f);
  Vemora_V1_Gesture positiveZero;
  EXPECT_TRUE(messagesEqual(negativeZero, positiveZero));
  EXPECT_EQ(messageHash(negativeZero), messageHash(positiveZero));

  Vemora_V1_Gesture nan;
  nan.set_rotation(std::nanf(""));
  Vemora_V1_Gesture copy = nan;
  EXPECT_FALSE(messagesEqual(nan, copy));
}

// "caf" with a precomposed é and "cafe" with a combining acute accent are canonically equivalent,
// so the string fields compare equal and hash alike. The same bytes in a bytes field are compared
// byte by byte and differ.
TEST(EncodingRules, CanonicallyEquivalentTextsAreEqualButBytesAreNot) {
  Vemora_V1_TextInput composed;
  composed.set_text("caf\xC3\xA9");
  Vemora_V1_TextInput decomposed;
  decomposed.set_text("cafe\xCC\x81");
  EXPECT_TRUE(messagesEqual(composed, decomposed));
  EXPECT_EQ(messageHash(composed), messageHash(decomposed));

  Vemora_V1_AppIconResponse composedBytes;
  composedBytes.set_icon_png("caf\xC3\xA9");
  Vemora_V1_AppIconResponse decomposedBytes;
  decomposedBytes.set_icon_png("cafe\xCC\x81");
  EXPECT_FALSE(messagesEqual(composedBytes, decomposedBytes));
}

// Both empty messages encode to no bytes at all, yet equality also compares the message type.
TEST(EncodingRules, MessagesOfDifferentTypesAreNeverEqual) {
  Vemora_V1_MouseMove move;
  Vemora_V1_Scroll scroll;
  EXPECT_EQ(encodeMessage(move), encodeMessage(scroll));
  EXPECT_FALSE(messagesEqual(move, scroll));
}

}  // namespace
}  // namespace vemora
