/*
 * Carries out a system action in three steps: it records the request, waits out any delay on the
 * caller's task, then dispatches to the collaborator for that action unless this is a dry run.
 * Shutdown, restart and logout become a login-window event chosen by `force`. Sleep, lock and
 * show-desktop go to their own controllers and ignore `force`. Errors from the event sender keep
 * their kind when they are HostError; any other error is rewrapped as operationFailed and names
 * the action.
 */
#include "MacHostPlatform/MacSystemCommandService.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <chrono>

#include "Base/Async/SleepFor.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

namespace vemora {

MacSystemCommandService::MacSystemCommandService(std::shared_ptr<EventRecorder> recorder, bool dryRun,
                                                 std::shared_ptr<MacSystemLockScreenControlling> lockScreenController,
                                                 std::shared_ptr<MacSystemSleepControlling> sleepController,
                                                 std::shared_ptr<MacSystemWorkspaceVisibility> workspaceVisibility,
                                                 std::shared_ptr<LoginwindowAppleEventSending> appleEventSender)
    : recorder_(std::move(recorder)),
      dryRun_(dryRun),
      lockScreenController_(std::move(lockScreenController)),
      sleepController_(std::move(sleepController)),
      workspaceVisibility_(std::move(workspaceVisibility)),
      appleEventSender_(std::move(appleEventSender)) {}

asio::awaitable<void> MacSystemCommandService::perform(HostSystemAction action, std::uint32_t delaySeconds, bool force,
                                                       TaskHandle task) {
  // The request is recorded before any delay and in a dry run too. A ten-second unforced request
  // ends its line with ":delay=10:force=false".
  recorder_->record("system:" + description(action) + ":delay=" + std::to_string(delaySeconds) +
                    ":force=" + (force ? "true" : "false"));
  // A delayed shut down must not outlive the phone that asked for it, nor the host.
  if (delaySeconds != 0) {
    // With a zero delay there is no wait, and the task is not consulted at all.
    bool waited = co_await sleepFor(std::chrono::seconds(delaySeconds), std::move(task));
    if (!waited) throw asio::system_error(asio::error::operation_aborted);
  }
  // A dry run returns only after the delay, so it keeps the same timing as a real request.
  if (dryRun_) co_return;

  switch (action) {
    case HostSystemAction::shutdown: {
      // Forcing skips the dialog: shutdown instead of showShutdownDialog.
      auto event = force ? LoginwindowAppleEvent::shutdown : LoginwindowAppleEvent::showShutdownDialog;
      co_await performLoginwindowAction(action, event);
      break;
    }
    case HostSystemAction::restart: {
      auto event = force ? LoginwindowAppleEvent::restart : LoginwindowAppleEvent::showRestartDialog;
      co_await performLoginwindowAction(action, event);
      break;
    }
    case HostSystemAction::logout: {
      // For logout, the forced event is reallyLogout and the unforced one is logout.
      auto event = force ? LoginwindowAppleEvent::reallyLogout : LoginwindowAppleEvent::logout;
      co_await performLoginwindowAction(action, event);
      break;
    }
    // The errors from these three controllers propagate unchanged, without the rewrapping that
    // login-window events get.
    case HostSystemAction::sleep:
      co_await sleepController_->sleepNow();
      break;
    case HostSystemAction::lock:
      co_await lockScreenController_->lockScreen();
      break;
    case HostSystemAction::showDesktop:
      co_await workspaceVisibility_->showDesktop();
      break;
  }
}

asio::awaitable<void> MacSystemCommandService::performLoginwindowAction(HostSystemAction action,
                                                                        LoginwindowAppleEvent event) {
  try {
    co_await appleEventSender_->send(event);
  } catch (const HostError&) {
    // A HostError is rethrown as is, so its kind reaches the phone unchanged.
    throw;
  } catch (...) {
    // The message reads "<action description> failed: <error text>".
    throw HostError::operationFailed(description(action) + " failed: " + errorDescription(std::current_exception()));
  }
}

}  // namespace vemora
