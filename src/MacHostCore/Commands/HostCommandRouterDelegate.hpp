#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// The runtime's side of the command router: its state subscriptions. The router
// holds it weakly and skips every call once the runtime is gone.
class HostCommandRouterDelegate {
 public:
  virtual ~HostCommandRouterDelegate() = default;

  // Applies the phone's subscription changes for this connection, the media topic
  // before the app catalog, and sends the states they call for on `channel`.
  virtual asio::awaitable<void> handleStateSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                        std::shared_ptr<HostRuntimeChannel> channel) = 0;

  // The three requests below return at once and never throw: a command must not
  // wait for, or fail by, a state push. The pushes run on the runtime's own tasks
  // and reach `channel` only while it holds that topic's subscription. Unforced,
  // a state equal to the one last sent is not sent again; `reason` shows only in
  // the runtime's diagnostics.
  virtual void queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                   std::string reason) noexcept = 0;
  // A play/pause or track change settles in the player a little later than its
  // command returns, so the media state is pushed again after short delays.
  virtual void scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept = 0;
  virtual void queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                        std::string reason) noexcept = 0;
};

}  // namespace vemora
