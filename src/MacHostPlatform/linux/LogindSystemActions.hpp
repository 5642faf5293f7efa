#pragma once

#include <memory>

#include "MacHostPlatform/MacSystemCommandPlatform.hpp"
#include "MacHostPlatform/linux/SessionManagerDialogs.hpp"

namespace vemora {

class DbusClient;

// Session and power requests through logind on the system bus: the forced ones
// without asking (PowerOff, Reboot, TerminateSession), sleep (Suspend) and lock
// (LockSession); the unforced shut down, restart and log out through the session
// manager's dialogs, never through logind. Interactive authorisation is not
// requested, so a request polkit would have to ask about fails instead of waiting.
// While tests run only a private system bus is used (systemBusAddress).
class LogindSystemActions final : public LoginwindowAppleEventSending,
                                  public MacSystemLockScreenControlling,
                                  public MacSystemSleepControlling {
 public:
  explicit LogindSystemActions(std::shared_ptr<SessionManagerDialogs> dialogs);
  ~LogindSystemActions() override;

  asio::awaitable<void> send(LoginwindowAppleEvent event) override;
  asio::awaitable<void> lockScreen() override;
  asio::awaitable<void> sleepNow() override;

 private:
  asio::awaitable<void> callManager(std::string member, bool withSessionID);

  std::shared_ptr<SessionManagerDialogs> dialogs_;
  std::unique_ptr<DbusClient> systemBus_;
};

}  // namespace vemora
