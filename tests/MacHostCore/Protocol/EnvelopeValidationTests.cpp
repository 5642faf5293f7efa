/*
 * Checks validateEnvelope's version and payload-kind rules through the HostError it throws. It
 * also confirms that each message type number matches the payload field with the same number, and
 * checks the case names that enumCaseName returns.
 */
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/ProtoEnumText.hpp"

namespace vemora {
namespace {

// Turns a HostError thrown by validateEnvelope into a value, or nullopt when validation passes, so
// each case can compare the outcome with ==. Exceptions of other types still propagate.
std::optional<HostError> checkFailure(const Vemora_V1_Envelope& envelope) {
  try {
    validateEnvelope(envelope);
    return std::nullopt;
  } catch (const HostError& error) {
    return error;
  }
}

TEST(EnvelopeValidation, VersionAndPayloadKindAreChecked) {
  struct Case {
    const char* name;
    std::uint32_t version;
    int msgType;
    std::function<void(Vemora_V1_Envelope&)> payload;
    std::optional<HostError> expected;
  };
  const auto mismatch = HostError::protocolViolation("Envelope msg_type did not match payload.");
  // The version must be 4 and is checked first, so version 5 with a matching payload still fails
  // on the version. Type 0 with no payload passes. An unnamed type 5 is a mismatch whether or not
  // a payload is set, and so is a payload with no type.
  const Case cases[] = {
      {"default envelope", 0, 0, {}, HostError::protocolViolation("Unsupported protocol version 0.")},
      {"version 5", 5, 17, [](auto& e) { e.mutable_mouse_move(); },
       HostError::protocolViolation("Unsupported protocol version 5.")},
      {"no payload and type 0", 4, 0, {}, std::nullopt},
      {"matching payload", 4, 17, [](auto& e) { e.mutable_mouse_move(); }, std::nullopt},
      {"scroll type with mouse move", 4, 18, [](auto& e) { e.mutable_mouse_move(); }, mismatch},
      {"unnamed type 5 without payload", 4, 5, {}, mismatch},
      {"unnamed type 5 with payload", 4, 5, [](auto& e) { e.mutable_ack(); }, mismatch},
      {"payload without type", 4, 0, [](auto& e) { e.mutable_ack(); }, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vemora_V1_Envelope envelope;
    envelope.set_version(c.version);
    envelope.set_msg_type(static_cast<Vemora_V1_MessageType>(c.msgType));
    if (c.payload) c.payload(envelope);
    EXPECT_EQ(checkFailure(envelope), c.expected);
  }
}

TEST(EnvelopeValidation, PayloadKindNamesEachPayloadField) {
  const auto* envelope = Vemora_V1_Envelope::descriptor();
  // Field numbers 10 to 43 must all exist on the envelope. For each one, the message type with the
  // same number must have a case name equal to the field's camel-case name; for example, 17 gives
  // mouseMove.
  for (int number = 10; number <= 43; ++number) {
    const auto* field = envelope->FindFieldByNumber(number);
    ASSERT_NE(field, nullptr) << number;
    // The message type's case name and the payload field's name agree.
    EXPECT_EQ(enumCaseName(static_cast<Vemora_V1_MessageType>(number)), field->camelcase_name());
  }
}

// Case names drop the enum's prefix and turn the rest into lower camel case; numbers with no name
// give "UNRECOGNIZED".
TEST(ProtoEnumText, CaseNamesFollowTheGeneratedNames) {
  EXPECT_EQ(enumCaseName(v1::MESSAGE_TYPE_UNSPECIFIED), "unspecified");
  EXPECT_EQ(enumCaseName(v1::MESSAGE_TYPE_MOUSE_MOVE), "mouseMove");
  EXPECT_EQ(enumCaseName(v1::MESSAGE_TYPE_GESTURE), "gesture");
  EXPECT_EQ(enumCaseName(static_cast<Vemora_V1_MessageType>(5)), "UNRECOGNIZED");
  EXPECT_EQ(enumCaseName(v1::MEDIA_ACTION_PREV_TRACK), "prevTrack");
  EXPECT_EQ(enumCaseName(v1::KEY_ACTION_REPEAT), "repeat");
  EXPECT_EQ(enumCaseName(v1::BUTTON_ACTION_DOUBLE), "double");
  EXPECT_EQ(enumCaseName(v1::INPUT_BACKEND_CORE_GRAPHICS), "coreGraphics");
  EXPECT_EQ(enumCaseName(v1::ERROR_CODE_MSG_TYPE_MISMATCH), "msgTypeMismatch");
  EXPECT_EQ(enumCaseName(v1::LOCK_COMMAND_POLICY_REQUIRE_LOCAL_APPROVAL), "requireLocalApproval");
}

}  // namespace
}  // namespace vemora
