#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Commands/AppCatalogCommandHandlers.hpp"
#include "MacHostCore/Commands/BrowserCommandHandler.hpp"
#include "MacHostCore/Commands/ClipboardCommandHandlers.hpp"
#include "MacHostCore/Commands/HostCommandRouterDelegate.hpp"
#include "MacHostCore/Commands/InputCommandHandlers.hpp"
#include "MacHostCore/Commands/MediaSystemCommandHandlers.hpp"
#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// Executes the active phone's commands, one per call: dispatches each to its
// handler, answers it (its reply, its acknowledgement when asked, or one error
// envelope) and reports the reportable ones. One router serves every connection
// of a runtime; it keeps no state between commands, so calls of different
// connections may overlap.
class HostCommandRouter {
 public:
  // `reports` may be null: nothing is reported then. The delegate (the runtime)
  // is never kept alive by the router.
  HostCommandRouter(std::shared_ptr<HostReportObserver> reports, HostPlatformServices services,
                    std::weak_ptr<HostCommandRouterDelegate> delegate, EnvelopeFactory envelopes = EnvelopeFactory());

  // Handles one command that passed validation and the lock gate; every answer
  // goes to `channel`. `reportingAllowed` (empty: always true) is asked exactly
  // twice, before a report would begin and when it would be completed, and a
  // begun report is dropped uncalled if the second answer is false. A failed
  // command is answered with an error envelope and handleCommand returns
  // normally; it throws only when that error envelope cannot be sent, and then
  // throws the sending error, which ends the connection. `task` is the task
  // handling the command: a delay or a text in hand ends early once it is
  // cancelled.
  asio::awaitable<void> handleCommand(Vemora_V1_Envelope envelope, std::shared_ptr<HostRuntimeChannel> channel,
                                      std::function<bool()> reportingAllowed, TaskHandle task) const;
  // The same for a command that nothing cancels. (Not a coroutine: g++ 12
  // destroys a coroutine's default argument twice.)
  asio::awaitable<void> handleCommand(Vemora_V1_Envelope envelope, std::shared_ptr<HostRuntimeChannel> channel,
                                      std::function<bool()> reportingAllowed = {}) const {
    return handleCommand(std::move(envelope), std::move(channel), std::move(reportingAllowed), TaskHandle());
  }

 private:
  // The handler of the command's type, not yet started; throws for a type that
  // is not a phone command.
  asio::awaitable<void> dispatch(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> heartbeat(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> stateSubscription(std::shared_ptr<RoutedCommand> command) const;

  std::shared_ptr<HostReportObserver> reports_;
  std::weak_ptr<HostCommandRouterDelegate> delegate_;
  EnvelopeFactory envelopes_;
  InputCommandHandlers input_;
  MediaSystemCommandHandlers mediaSystem_;
  ClipboardCommandHandlers clipboard_;
  BrowserCommandHandler browser_;
  AppCatalogCommandHandlers apps_;
};

}  // namespace vemora
