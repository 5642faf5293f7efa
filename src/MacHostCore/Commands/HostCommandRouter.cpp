#include "MacHostCore/Commands/HostCommandRouter.hpp"

#include <exception>
#include <optional>
#include <string>

#include "Base/Async/Outcome.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Commands/HostRuntimeMappings.hpp"
#include "MacHostCore/Protocol/ProtoEnumText.hpp"
#include "MacHostCore/Reports/HostReportFailure.hpp"
#include "MacHostCore/Reports/HostReportOperation.hpp"

namespace vemora {

namespace {

// "gesture", "telemetryConsent", or "UNRECOGNIZED(99)" for a number the schema
// does not name, so the phone sees which value was refused.
std::string commandTypeName(Vemora_V1_MessageType type) {
  if (!v1::MessageType_IsValid(type)) return "UNRECOGNIZED(" + std::to_string(static_cast<int>(type)) + ")";
  return enumCaseName(type);
}

// The refusal is thrown from inside a coroutine, so that whoever awaits the
// dispatch receives it the way it receives a handler's failure.
asio::awaitable<void> refuseCommand(Vemora_V1_MessageType type) {
  throw HostError::protocolViolation("Unsupported command type " + commandTypeName(type) + ".");
  co_return;
}

// The completion step: the predicate is asked even when nothing was begun, and
// a completion whose consent no longer holds is dropped uncalled.
void finishReport(const HostReportCompletion& completion, const std::function<bool()>& reportingAllowed,
                  std::optional<HostReportFailure> outcome) {
  if (!reportingAllowed()) return;
  if (completion) completion(std::move(outcome));
}

}  // namespace

HostCommandRouter::HostCommandRouter(std::shared_ptr<HostReportObserver> reports, HostPlatformServices services,
                                     std::weak_ptr<HostCommandRouterDelegate> delegate, EnvelopeFactory envelopes)
    : reports_(std::move(reports)),
      delegate_(delegate),
      envelopes_(std::move(envelopes)),
      input_(std::move(services.input)),
      mediaSystem_(std::move(services.media), std::move(services.system), delegate),
      clipboard_(std::move(services.clipboard)),
      browser_(std::move(services.browser)),
      apps_(std::move(services.apps), delegate) {}

asio::awaitable<void> HostCommandRouter::handleCommand(Vemora_V1_Envelope envelope,
                                                       std::shared_ptr<HostRuntimeChannel> channel,
                                                       std::function<bool()> reportingAllowed, TaskHandle task) const {
  if (!reportingAllowed) reportingAllowed = [] { return true; };

  // The observer is awaited before any part of the command runs.
  HostReportCompletion completion;
  if (reportingAllowed()) {
    std::optional<HostReportOperation> operation = hostReportOperation(envelope);
    if (operation && reports_) completion = co_await reports_->beginOperation(*operation);
  }

  auto command = std::make_shared<RoutedCommand>(std::move(envelope), std::move(channel), envelopes_, std::move(task));
  Outcome<void> dispatched = co_await outcomeOf(dispatch(command));
  if (!dispatched.failure) {
    finishReport(completion, reportingAllowed, std::nullopt);
    co_return;
  }

  std::optional<HostReportFailure> reported;
  if (!command->isPerformed()) reported = hostReportFailure(dispatched.failure);
  Vemora_V1_Envelope answer = errorEnvelope(dispatched.failure, command->requestID(), command->envelope(), envelopes_);
  Outcome<void> answered = co_await outcomeOf(command->channel()->sendEnvelope(std::move(answer)));
  finishReport(completion, reportingAllowed, std::move(reported));
  if (answered.failure) std::rethrow_exception(answered.failure);
}

asio::awaitable<void> HostCommandRouter::dispatch(std::shared_ptr<RoutedCommand> command) const {
  Vemora_V1_MessageType type = command->envelope().msg_type();
  switch (type) {
    case v1::MESSAGE_TYPE_MOUSE_MOVE:
      return input_.moveMouse(std::move(command));
    case v1::MESSAGE_TYPE_SCROLL:
      return input_.scroll(std::move(command));
    case v1::MESSAGE_TYPE_MOUSE_BUTTON:
      return input_.mouseButton(std::move(command));
    case v1::MESSAGE_TYPE_KEY_EVENT:
      return input_.keyEvent(std::move(command));
    case v1::MESSAGE_TYPE_TEXT_INPUT:
      return input_.textInput(std::move(command));
    case v1::MESSAGE_TYPE_MEDIA_COMMAND:
      return mediaSystem_.mediaCommand(std::move(command));
    case v1::MESSAGE_TYPE_SYSTEM_COMMAND:
      return mediaSystem_.systemCommand(std::move(command));
    case v1::MESSAGE_TYPE_CLIPBOARD_GET:
      return clipboard_.clipboardGet(std::move(command));
    case v1::MESSAGE_TYPE_CLIPBOARD_SET:
      return clipboard_.clipboardSet(std::move(command));
    case v1::MESSAGE_TYPE_BROWSER_COMMAND:
      return browser_.browserCommand(std::move(command));
    case v1::MESSAGE_TYPE_APP_LIST_REQUEST:
      return apps_.appList(std::move(command));
    case v1::MESSAGE_TYPE_APP_LAUNCH:
      return apps_.appLaunch(std::move(command));
    case v1::MESSAGE_TYPE_APP_ACTIVATE:
      return apps_.appActivate(std::move(command));
    case v1::MESSAGE_TYPE_APP_CLOSE:
      return apps_.appClose(std::move(command));
    case v1::MESSAGE_TYPE_APP_ICON_REQUEST:
      return apps_.appIcon(std::move(command));
    case v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST:
      return stateSubscription(std::move(command));
    case v1::MESSAGE_TYPE_HEARTBEAT:
      return heartbeat(std::move(command));
    default:
      // Handshake messages, host-to-phone messages, gestures, consent messages
      // (consumed before the router) and numbers the schema does not name.
      return refuseCommand(type);
  }
}

asio::awaitable<void> HostCommandRouter::heartbeat(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_Heartbeat& beat = command->envelope().heartbeat();
  if (beat.is_response()) co_return;
  // Tied to the request by its sequence number, not by a request id.
  Vemora_V1_Envelope reply = envelopes_.envelope(v1::MESSAGE_TYPE_HEARTBEAT, 0);
  Vemora_V1_Heartbeat* answer = reply.mutable_heartbeat();
  answer->set_seq(0);
  answer->set_is_response(true);
  answer->set_response_to_seq(beat.seq());
  co_await command->reply(std::move(reply));
}

asio::awaitable<void> HostCommandRouter::stateSubscription(std::shared_ptr<RoutedCommand> command) const {
  // A runtime that is gone has no subscriptions to change: nothing to answer.
  auto delegate = delegate_.lock();
  if (!delegate) co_return;
  co_await delegate->handleStateSubscription(command->envelope().state_subscription_request(), command->channel());
}

}  // namespace vemora
