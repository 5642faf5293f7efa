/*
 * Translates the protocol's wire enumerations into the host's own and back, and builds the error
 * envelopes that answer failed commands. Inbound mappings check the range before the unspecified
 * value and shift the wire number down by one; outbound ones shift it up by one. errorEnvelope
 * rethrows the captured exception to classify it, taking the code from a browser control error or
 * a specific host error, otherwise from the failed command's type, and every envelope is built by
 * errorReply.
 */
#include "MacHostCore/Commands/HostRuntimeMappings.hpp"

#include <optional>
#include <string>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

namespace vemora {

namespace {

// Number to host case for a dense wire enumeration whose values 1..N map in order
// onto the host cases 0..N-1.
template <class Host, class Wire>
Host mapDense(Wire value, int highest, const std::string& subject) {
  // The range test runs first, so a negative or too-high number is unsupported and only 0 is
  // unspecified. With highest 3: wire 2 gives host case 1, wire 4 throws unsupported, and wire 0
  // throws protocolViolation.
  int number = static_cast<int>(value);
  if (number < 0 || number > highest) {
    throw HostError::unsupported(subject + " " + std::to_string(number) + " is not supported.");
  }
  if (number == 0) throw HostError::protocolViolation(subject + " is unspecified.");
  return static_cast<Host>(number - 1);
}

// Host cases 0..N-1 go back to wire 1..N, the same one-step shift that the inbound mappings undo.
Vemora_V1_BrowserFailureReason protoFailureReason(HostBrowserFailureReason reason) {
  return static_cast<Vemora_V1_BrowserFailureReason>(static_cast<int>(reason) + 1);
}

Vemora_V1_ErrorCode browserErrorCode(HostBrowserControlError::Kind kind) {
  switch (kind) {
    case HostBrowserControlError::Kind::operationDenied:
      return v1::ERROR_CODE_OPERATION_DENIED;
    case HostBrowserControlError::Kind::appLaunchFailed:
      return v1::ERROR_CODE_APP_LAUNCH_FAILED;
    case HostBrowserControlError::Kind::operationFailed:
      return v1::ERROR_CODE_OPERATION_FAILED;
  }
  // Reached only for a kind value outside the three named ones, which falls back to the generic
  // failure code.
  return v1::ERROR_CODE_OPERATION_FAILED;
}

// Only these three kinds say something a code can carry; nullopt sends errorEnvelope on to its
// fallback by command type.
std::optional<Vemora_V1_ErrorCode> codeOfSpecificHostError(HostErrorKind kind) {
  switch (kind) {
    case HostErrorKind::protocolViolation:
      return v1::ERROR_CODE_INVALID_MESSAGE;
    case HostErrorKind::unsupported:
      return v1::ERROR_CODE_NOT_SUPPORTED;
    case HostErrorKind::authenticationFailed:
      return v1::ERROR_CODE_AUTHENTICATION_FAILED;
    default:
      return std::nullopt;
  }
}

// Names which app operation failed, for the app error detail. APP_CLOSE splits on its force flag,
// and any other type gives the unspecified operation.
Vemora_V1_AppOperation appOperation(const Vemora_V1_Envelope& original) {
  switch (original.msg_type()) {
    case v1::MESSAGE_TYPE_APP_LIST_REQUEST:
      return v1::APP_OPERATION_LIST;
    case v1::MESSAGE_TYPE_APP_LAUNCH:
      return v1::APP_OPERATION_LAUNCH;
    case v1::MESSAGE_TYPE_APP_ACTIVATE:
      return v1::APP_OPERATION_ACTIVATE;
    case v1::MESSAGE_TYPE_APP_CLOSE:
      return original.app_close().force() ? v1::APP_OPERATION_FORCE_CLOSE : v1::APP_OPERATION_CLOSE;
    case v1::MESSAGE_TYPE_APP_ICON_REQUEST:
      return v1::APP_OPERATION_ICON;
    default:
      return v1::APP_OPERATION_UNSPECIFIED;
  }
}

bool isClipboardCommand(Vemora_V1_MessageType type) {
  return type == v1::MESSAGE_TYPE_CLIPBOARD_GET || type == v1::MESSAGE_TYPE_CLIPBOARD_SET;
}

bool isAppCommand(Vemora_V1_MessageType type) {
  return type == v1::MESSAGE_TYPE_APP_LIST_REQUEST || type == v1::MESSAGE_TYPE_APP_LAUNCH ||
         type == v1::MESSAGE_TYPE_APP_ACTIVATE || type == v1::MESSAGE_TYPE_APP_CLOSE ||
         type == v1::MESSAGE_TYPE_APP_ICON_REQUEST;
}

}  // namespace

Vemora_V1_Envelope errorReply(Vemora_V1_ErrorCode code, const std::string& message, std::uint64_t requestID,
                              const EnvelopeFactory& envelopes) {
  Vemora_V1_Envelope envelope = envelopes.envelope(v1::MESSAGE_TYPE_ERROR, requestID);
  Vemora_V1_Error* error = envelope.mutable_error();
  error->set_code(code);
  // Messages can carry outside text (a path, a library's words).
  error->set_message(validUtf8(message));
  error->set_failed_request_id(requestID);
  return envelope;
}

HostMouseButton mapButton(Vemora_V1_Button button) {
  return mapDense<HostMouseButton>(button, v1::Button_MAX, "Mouse button");
}

HostButtonAction mapButtonAction(Vemora_V1_ButtonAction action) {
  return mapDense<HostButtonAction>(action, v1::ButtonAction_MAX, "Mouse button action");
}

HostKeyAction mapKeyAction(Vemora_V1_KeyAction action) {
  return mapDense<HostKeyAction>(action, v1::KeyAction_MAX, "Key action");
}

HostBrowserAction mapBrowserAction(Vemora_V1_BrowserAction action) {
  return mapDense<HostBrowserAction>(action, v1::BrowserAction_MAX, "Browser action");
}

HostSystemAction mapSystemAction(Vemora_V1_SystemAction action) {
  return mapDense<HostSystemAction>(action, v1::SystemAction_MAX, "System action");
}

// Same range and unspecified checks as mapDense, but without the shift by one: the host Kind
// starts with setVolume, so the other wire numbers land on their cases unchanged.
HostMediaAction mapMediaAction(const Vemora_V1_MediaCommand& command) {
  int number = static_cast<int>(command.action());
  if (number < 0 || number > v1::MediaAction_MAX) {
    throw HostError::unsupported("Media action " + std::to_string(number) + " is not supported.");
  }
  if (number == v1::MEDIA_ACTION_UNSPECIFIED) throw HostError::protocolViolation("Media action is unspecified.");
  // volume_level is refused on every action except set-volume and required on it, so a stray or
  // missing level is a protocol violation and is never ignored.
  if (number != v1::MEDIA_ACTION_SET_VOLUME) {
    if (command.has_volume_level()) {
      throw HostError::protocolViolation("Media volume_level is only valid for set-volume.");
    }
    // Wire values 1..6 are the host cases after setVolume, in order.
    return {static_cast<HostMediaAction::Kind>(number), 0};
  }
  if (!command.has_volume_level()) throw HostError::protocolViolation("Media set-volume requires volume_level.");
  // Levels 0 through 100 pass, and 101 is refused.
  if (command.volume_level() > 100) {
    throw HostError::protocolViolation("Media volume_level must be between 0 and 100.");
  }
  return HostMediaAction::setVolume(command.volume_level());
}

Vemora_V1_BrowserAction protoBrowserAction(HostBrowserAction action) {
  return static_cast<Vemora_V1_BrowserAction>(static_cast<int>(action) + 1);
}

Vemora_V1_Envelope errorEnvelope(std::exception_ptr error, std::uint64_t requestID, const Vemora_V1_Envelope& original,
                                 const EnvelopeFactory& envelopes) {
  try {
    // Rethrowing lets the catch clauses test the exception's type. The browser clause comes first,
    // so a browser control error gets its own code and detail.
    std::rethrow_exception(error);
  } catch (const HostBrowserControlError& browserError) {
    Vemora_V1_Envelope envelope =
        errorReply(browserErrorCode(browserError.kind()), browserError.message(), requestID, envelopes);
    Vemora_V1_BrowserErrorDetail* detail = envelope.mutable_error()->mutable_context()->mutable_browser();
    detail->set_action(protoBrowserAction(browserError.action()));
    detail->set_reason(protoFailureReason(browserError.reason()));
    return envelope;
  } catch (const HostError& hostError) {
    // A host error of any other kind falls through to the type-based code below, as does any other
    // exception, which the empty catch swallows.
    if (auto code = codeOfSpecificHostError(hostError.kind())) {
      return errorReply(*code, hostError.message(), requestID, envelopes);
    }
  } catch (...) {
  }

  std::string message = errorDescription(error);
  Vemora_V1_MessageType type = original.msg_type();
  // Clipboard commands fail as clipboard unavailable and other non-app commands as operation
  // failed. Every app command, even a close or an icon request, gets the launch-failed code with
  // an app detail naming its operation.
  if (isClipboardCommand(type)) return errorReply(v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, message, requestID, envelopes);
  if (!isAppCommand(type)) return errorReply(v1::ERROR_CODE_OPERATION_FAILED, message, requestID, envelopes);

  Vemora_V1_Envelope envelope = errorReply(v1::ERROR_CODE_APP_LAUNCH_FAILED, message, requestID, envelopes);
  Vemora_V1_AppErrorDetail* detail = envelope.mutable_error()->mutable_context()->mutable_app();
  detail->set_operation(appOperation(original));
  detail->set_reason(v1::APP_FAILURE_REASON_APP_LAUNCH_FAILED);
  return envelope;
}

}  // namespace vemora
