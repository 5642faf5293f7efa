/*
 * Decides the lock gate from the message type and the lock state alone. An unlocked machine passes
 * everything, and any type not listed below falls to the default and passes in every state.
 */
#include "MacHostCore/Commands/LockPolicy.hpp"

namespace vemora {

namespace {

bool systemActionAllowedWhileLocked(Vemora_V1_SystemAction action) {
  return action == v1::SYSTEM_ACTION_SHUTDOWN || action == v1::SYSTEM_ACTION_RESTART ||
         action == v1::SYSTEM_ACTION_SLEEP;
}

}  // namespace

bool isBlockedByLockPolicy(const Vemora_V1_Envelope& envelope, HostLockState lockState) {
  if (lockState == HostLockState::unlocked) return false;
  switch (envelope.msg_type()) {
    case v1::MESSAGE_TYPE_MEDIA_COMMAND:
    case v1::MESSAGE_TYPE_CLIPBOARD_GET:
    case v1::MESSAGE_TYPE_CLIPBOARD_SET:
    case v1::MESSAGE_TYPE_BROWSER_COMMAND:
    case v1::MESSAGE_TYPE_APP_LIST_REQUEST:
    case v1::MESSAGE_TYPE_APP_LAUNCH:
    case v1::MESSAGE_TYPE_APP_ACTIVATE:
    case v1::MESSAGE_TYPE_APP_CLOSE:
    case v1::MESSAGE_TYPE_APP_ICON_REQUEST:
      return true;
    case v1::MESSAGE_TYPE_SYSTEM_COMMAND:
      // An unspecified lock state refuses even shutdown, restart and sleep; a locked one refuses
      // every other system action.
      return lockState == HostLockState::unspecified ||
             !systemActionAllowedWhileLocked(envelope.system_command().action());
    case v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST: {
      const auto& request = envelope.state_subscription_request();
      // Only a request that neither subscribes to nor refreshes any topic passes.
      return request.subscribe_topics_size() > 0 || request.refresh_topics_size() > 0;
    }
    default:
      return false;
  }
}

}  // namespace vemora
