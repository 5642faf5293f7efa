#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/SystemCommandService.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "MacHostPlatform/MacSystemCommandPlatform.hpp"

namespace vemora {

// Shuts down, restarts, logs out (each through a dialog unless forced), sleeps,
// locks and shows the desktop, after an optional delay. In a dry run the request
// is recorded and the delay kept, and nothing reaches the system.
class MacSystemCommandService final : public SystemCommandService {
 public:
  MacSystemCommandService(std::shared_ptr<EventRecorder> recorder, bool dryRun,
                          std::shared_ptr<MacSystemLockScreenControlling> lockScreenController,
                          std::shared_ptr<MacSystemSleepControlling> sleepController,
                          std::shared_ptr<MacSystemWorkspaceVisibility> workspaceVisibility,
                          std::shared_ptr<LoginwindowAppleEventSending> appleEventSender);

  // Cancelling `task` during the delay ends the call at once with operation_aborted
  // and performs nothing.
  asio::awaitable<void> perform(HostSystemAction action, std::uint32_t delaySeconds, bool force,
                                TaskHandle task) override;

 private:
  asio::awaitable<void> performLoginwindowAction(HostSystemAction action, LoginwindowAppleEvent event);

  std::shared_ptr<EventRecorder> recorder_;
  bool dryRun_;
  std::shared_ptr<MacSystemLockScreenControlling> lockScreenController_;
  std::shared_ptr<MacSystemSleepControlling> sleepController_;
  std::shared_ptr<MacSystemWorkspaceVisibility> workspaceVisibility_;
  std::shared_ptr<LoginwindowAppleEventSending> appleEventSender_;
};

}  // namespace vemora
