/*
 * Maps the loginwindow events, lock and sleep to logind manager calls on the system bus, each run
 * through a DbusClient with its own thread. The unforced events go to SessionManagerDialogs
 * instead. callManager builds each call's parameters inside the closure, so the session id is
 * looked up on the connection that makes the call.
 */
#include "MacHostPlatform/linux/LogindSystemActions.hpp"

#include "Base/HostError.hpp"
#include "MacHostPlatform/linux/DbusClient.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"
#include "MacHostPlatform/linux/LogindSession.hpp"
#include "MacHostPlatform/linux/SystemBusGuard.hpp"

namespace vemora {

LogindSystemActions::LogindSystemActions(std::shared_ptr<SessionManagerDialogs> dialogs)
    : dialogs_(std::move(dialogs)),
      systemBus_(std::make_unique<DbusClient>(
          ThreadName("vemora-logind"), [] { return systemBusAddress(); }, "the system bus")) {}

LogindSystemActions::~LogindSystemActions() = default;

asio::awaitable<void> LogindSystemActions::send(LoginwindowAppleEvent event) {
  switch (event) {
    case LoginwindowAppleEvent::shutdown:
      co_await callManager("PowerOff", false);
      break;
    case LoginwindowAppleEvent::restart:
      co_await callManager("Reboot", false);
      break;
    case LoginwindowAppleEvent::reallyLogout:
      co_await callManager("TerminateSession", true);
      break;
    case LoginwindowAppleEvent::logout:
    case LoginwindowAppleEvent::showRestartDialog:
    case LoginwindowAppleEvent::showShutdownDialog:
      co_await dialogs_->show(event);
      break;
  }
}

asio::awaitable<void> LogindSystemActions::lockScreen() {
  try {
    co_await callManager("LockSession", true);
  } catch (const DbusError& error) {
    // Only locking wraps DbusError in a HostError with its own message; the other requests let
    // DbusError propagate.
    throw HostError::operationFailed(std::string("Lock screen failed: ") + error.what());
  }
}

asio::awaitable<void> LogindSystemActions::sleepNow() { co_await callManager("Suspend", false); }

// Power requests take one Boolean, "interactive", always false; session requests
// take the session's id.
asio::awaitable<void> LogindSystemActions::callManager(std::string member, bool withSessionID) {
  // The closure captures by value and runs on the client's thread with the client's connection.
  auto call = [member, withSessionID](const DbusConnection& connection) {
    GVariant* parameters =
        withSessionID ? g_variant_new("(s)", currentLogindSessionID(connection).c_str()) : g_variant_new("(b)", FALSE);
    connection.call({kLogindService, kLogindManagerPath, kLogindManagerInterface, member}, parameters, nullptr);
  };
  co_await systemBus_->run(std::move(call));
}

}  // namespace vemora
