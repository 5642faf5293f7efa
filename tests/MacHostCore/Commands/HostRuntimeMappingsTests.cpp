/*
 * Tests the conversion between wire enumerations and host enumerations, the checks on media
 * commands, and how error envelopes are built from thrown errors. The enumeration and media tables
 * pass their calls through `refusal`, which turns a thrown HostError into a value, so each row can
 * compare both the kind of refusal and its message. The error-envelope test builds requests with a
 * fixed header through `command`. It also uses an EnvelopeFactory whose clock always reads 5 ms,
 * so every header field of a reply can be checked exactly.
 */
#include "MacHostCore/Commands/HostRuntimeMappings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "Base/HostError.hpp"

namespace vemora {
namespace {

// Runs the mapping and returns the HostError it threw, or nullopt if it returned normally. Any
// other exception type escapes and fails the test, so a refusal only counts if it is a HostError.
std::optional<HostError> refusal(const std::function<void()>& mapping) {
  try {
    mapping();
  } catch (const HostError& error) {
    return error;
  }
  return std::nullopt;
}

// Casts a raw number into a wire enumeration, so tests can pass values the enumeration does not
// name, such as 6 for a button or -1 for a key action.
template <class Wire>
Wire wire(int number) {
  return static_cast<Wire>(number);
}

TEST(HostRuntimeMappings, EnumerationsMapInOrderAndRefuseUnspecifiedAndUnlistedValues) {
  EXPECT_EQ(mapButton(v1::BUTTON_FORWARD), HostMouseButton::forward);
  EXPECT_EQ(mapButton(v1::BUTTON_LEFT), HostMouseButton::left);
  EXPECT_EQ(mapButtonAction(v1::BUTTON_ACTION_DOUBLE), HostButtonAction::double_);
  EXPECT_EQ(mapKeyAction(v1::KEY_ACTION_REPEAT), HostKeyAction::repeated);
  EXPECT_EQ(mapBrowserAction(v1::BROWSER_ACTION_ZOOM_IN), HostBrowserAction::zoomIn);
  EXPECT_EQ(mapBrowserAction(v1::BROWSER_ACTION_FOCUS_OMNIBOX), HostBrowserAction::focusOmnibox);
  EXPECT_EQ(mapSystemAction(v1::SYSTEM_ACTION_SHOW_DESKTOP), HostSystemAction::showDesktop);
  // Round trip over 1 to 15: mapping into the host action and back through protoBrowserAction must
  // give the same number, which keeps the two directions in step. 16 is refused below, so 15 is
  // the top of the listed range.
  for (int number = 1; number <= 15; ++number) {
    EXPECT_EQ(protoBrowserAction(mapBrowserAction(wire<Vemora_V1_BrowserAction>(number))), number);
  }

  struct Case {
    std::function<void()> mapping;
    HostError expected;
  };
  // An unspecified value is refused as a protocol violation without a number. A number outside the
  // list is refused as unsupported and carries that number in its message, e.g. "Mouse button 6 is
  // not supported.".
  const Case cases[] = {
      {[] { mapButton(v1::BUTTON_UNSPECIFIED); }, HostError::protocolViolation("Mouse button is unspecified.")},
      {[] { mapButton(wire<Vemora_V1_Button>(6)); }, HostError::unsupported("Mouse button 6 is not supported.")},
      {[] { mapButtonAction(v1::BUTTON_ACTION_UNSPECIFIED); },
       HostError::protocolViolation("Mouse button action is unspecified.")},
      {[] { mapButtonAction(wire<Vemora_V1_ButtonAction>(5)); },
       HostError::unsupported("Mouse button action 5 is not supported.")},
      {[] { mapKeyAction(v1::KEY_ACTION_UNSPECIFIED); }, HostError::protocolViolation("Key action is unspecified.")},
      {[] { mapKeyAction(wire<Vemora_V1_KeyAction>(-1)); }, HostError::unsupported("Key action -1 is not supported.")},
      {[] { mapBrowserAction(wire<Vemora_V1_BrowserAction>(16)); },
       HostError::unsupported("Browser action 16 is not supported.")},
      {[] { mapBrowserAction(v1::BROWSER_ACTION_UNSPECIFIED); },
       HostError::protocolViolation("Browser action is unspecified.")},
      {[] { mapSystemAction(wire<Vemora_V1_SystemAction>(7)); },
       HostError::unsupported("System action 7 is not supported.")},
      {[] { mapSystemAction(v1::SYSTEM_ACTION_UNSPECIFIED); },
       HostError::protocolViolation("System action is unspecified.")},
  };
  // Streaming the expected message labels a failing row with the refusal it was meant to produce.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.mapping), c.expected) << c.expected.message();
}

TEST(HostRuntimeMappings, MediaCommandsCheckActionThenVolumeLevel) {
  struct Case {
    int action;
    std::optional<std::uint32_t> level;
    std::optional<HostMediaAction> mapped;
    std::optional<HostError> refused;
  };
  // The rows fix the order of the checks. The action is judged first, so 0 is refused as
  // unspecified even with a level of 5. Then volume_level is checked: set-volume (7) needs a level
  // in 0..100, so 101 and the uint32 maximum are refused. Mute (6) with a level is refused even
  // when the level is 0.
  const Case cases[] = {
      {7, 100, HostMediaAction::setVolume(100), {}},
      {7, 0, HostMediaAction::setVolume(0), {}},
      {7, 101, {}, HostError::protocolViolation("Media volume_level must be between 0 and 100.")},
      {7, 4'294'967'295u, {}, HostError::protocolViolation("Media volume_level must be between 0 and 100.")},
      {7, {}, {}, HostError::protocolViolation("Media set-volume requires volume_level.")},
      {6, 0, {}, HostError::protocolViolation("Media volume_level is only valid for set-volume.")},
      {1, {}, HostMediaAction::playPause(), {}},
      {3, {}, HostMediaAction::previousTrack(), {}},
      {6, {}, HostMediaAction::mute(), {}},
      {0, 5, {}, HostError::protocolViolation("Media action is unspecified.")},
      {9, {}, {}, HostError::unsupported("Media action 9 is not supported.")},
  };
  for (const Case& c : cases) {
    Vemora_V1_MediaCommand command;
    command.set_action(wire<Vemora_V1_MediaAction>(c.action));
    // The level is set only when the row has one, so the mapping must tell an absent level apart
    // from 0 (row 7 with no level is refused, row 7 with 0 is mapped).
    if (c.level) command.set_volume_level(*c.level);
    SCOPED_TRACE(c.action);
    if (c.mapped) {
      EXPECT_EQ(mapMediaAction(command), *c.mapped);
    } else {
      // Comparing optionals also catches a mapping that returns instead of throwing, since nullopt
      // never equals an expected error.
      EXPECT_EQ(refusal([&] { mapMediaAction(command); }), c.refused);
    }
  }
}

// Builds a request with version 4 and request id 77. The force flag is written only for app-close,
// which lets the rows tell close apart from force-close.
Vemora_V1_Envelope command(Vemora_V1_MessageType type, bool force = false) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(4);
  envelope.set_msg_type(type);
  envelope.set_request_id(77);
  if (type == v1::MESSAGE_TYPE_APP_CLOSE) envelope.mutable_app_close()->set_force(force);
  return envelope;
}

TEST(HostRuntimeMappings, ErrorEnvelopeChoosesCodeAndDetail) {
  // Because the clock is fixed at 5 ms after the epoch, timestamp_ms is 5 in every envelope
  // produced here.
  EnvelopeFactory envelopes([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(5)); });
  auto failed = HostError::operationFailed("boom");
  auto browser = HostBrowserControlError::operationDenied(
      HostBrowserAction::zoomIn, HostBrowserFailureReason::noSupportedBrowserFocused, "denied");
  auto system = std::system_error(std::make_error_code(std::errc::connection_reset), "send");

  struct Case {
    const char* name;
    std::exception_ptr error;
    Vemora_V1_Envelope original;
    Vemora_V1_ErrorCode code;
    std::optional<Vemora_V1_AppOperation> appOperation;
  };
  // The error code depends on both the error and the request. The same operationFailed becomes
  // APP_LAUNCH_FAILED for app requests, CLIPBOARD_UNAVAILABLE for clipboard-set and
  // OPERATION_FAILED for mouse-move. A std::system_error is treated like a failure for the icon
  // request. Unsupported, protocol-violation and authentication errors keep their own codes
  // whatever the request. A browser denial gives OPERATION_DENIED even on app-launch.
  const Case cases[] = {
      {"force close failure", std::make_exception_ptr(failed), command(v1::MESSAGE_TYPE_APP_CLOSE, true),
       v1::ERROR_CODE_APP_LAUNCH_FAILED, v1::APP_OPERATION_FORCE_CLOSE},
      {"close failure", std::make_exception_ptr(failed), command(v1::MESSAGE_TYPE_APP_CLOSE),
       v1::ERROR_CODE_APP_LAUNCH_FAILED, v1::APP_OPERATION_CLOSE},
      {"icon failure from the system", std::make_exception_ptr(system), command(v1::MESSAGE_TYPE_APP_ICON_REQUEST),
       v1::ERROR_CODE_APP_LAUNCH_FAILED, v1::APP_OPERATION_ICON},
      {"clipboard set failure",
       std::make_exception_ptr(failed),
       command(v1::MESSAGE_TYPE_CLIPBOARD_SET),
       v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE,
       {}},
      {"pointer failure",
       std::make_exception_ptr(failed),
       command(v1::MESSAGE_TYPE_MOUSE_MOVE),
       v1::ERROR_CODE_OPERATION_FAILED,
       {}},
      {"unsupported app launch",
       std::make_exception_ptr(HostError::unsupported("no")),
       command(v1::MESSAGE_TYPE_APP_LAUNCH),
       v1::ERROR_CODE_NOT_SUPPORTED,
       {}},
      {"protocol violation on clipboard",
       std::make_exception_ptr(HostError::protocolViolation("bad")),
       command(v1::MESSAGE_TYPE_CLIPBOARD_GET),
       v1::ERROR_CODE_INVALID_MESSAGE,
       {}},
      {"authentication",
       std::make_exception_ptr(HostError::authenticationFailed("who")),
       command(v1::MESSAGE_TYPE_APP_LIST_REQUEST),
       v1::ERROR_CODE_AUTHENTICATION_FAILED,
       {}},
      {"browser denied",
       std::make_exception_ptr(browser),
       command(v1::MESSAGE_TYPE_APP_LAUNCH),
       v1::ERROR_CODE_OPERATION_DENIED,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vemora_V1_Envelope envelope = errorEnvelope(c.error, 77, c.original, envelopes);
    EXPECT_EQ(envelope.version(), 4u);
    EXPECT_EQ(envelope.msg_type(), v1::MESSAGE_TYPE_ERROR);
    EXPECT_EQ(envelope.request_id(), 77u);
    EXPECT_EQ(envelope.timestamp_ms(), 5u);
    EXPECT_EQ(envelope.flags(), 0u);
    EXPECT_EQ(envelope.error().failed_request_id(), 77u);
    EXPECT_EQ(envelope.error().code(), c.code);
    // The message must equal whatever errorDescription gives for the same error, so this pins down
    // where the message comes from, not its wording.
    EXPECT_EQ(envelope.error().message(), errorDescription(c.error));
    // App operations get an app context whose reason is APP_LAUNCH_FAILED for close, force-close
    // and icon alike. The other rows must carry no context, except operation-denied, whose browser
    // context is checked below.
    if (c.appOperation) {
      EXPECT_EQ(envelope.error().context().app().operation(), *c.appOperation);
      EXPECT_EQ(envelope.error().context().app().reason(), v1::APP_FAILURE_REASON_APP_LAUNCH_FAILED);
    } else if (c.code != v1::ERROR_CODE_OPERATION_DENIED) {
      EXPECT_FALSE(envelope.error().has_context());
    }
  }

  // Request id 3 differs from the original's 77, so the reply is shown to take its id from the
  // argument. The browser context copies the action and reason stored in the error, and the
  // message is the error's own "denied".
  auto browserEnvelope =
      errorEnvelope(std::make_exception_ptr(browser), 3, command(v1::MESSAGE_TYPE_BROWSER_COMMAND), envelopes);
  EXPECT_EQ(browserEnvelope.error().message(), "denied");
  EXPECT_EQ(browserEnvelope.error().context().browser().action(), v1::BROWSER_ACTION_ZOOM_IN);
  EXPECT_EQ(browserEnvelope.error().context().browser().reason(),
            v1::BROWSER_FAILURE_REASON_NO_SUPPORTED_BROWSER_FOCUSED);
  EXPECT_EQ(browserEnvelope.request_id(), 3u);
}

}  // namespace
}  // namespace vemora
