/*
 * Implements the single-outcome rule. The time-out and the settle delay are queued on the probe's
 * queue, and whichever of them, or a failure, reaches finish() first decides the outcome, stopping
 * the browser before reporting it.
 */
#include "HostMenuApp/Services/LocalNetworkProbe.hpp"

#include <utility>

namespace vemora {

LocalNetworkProbe::LocalNetworkProbe(ProbeQueue& queue, std::function<void(bool)> completion,
                                     std::function<void()> stopBrowser)
    : queue_(queue), completion_(std::move(completion)), stopBrowser_(std::move(stopBrowser)) {}

void LocalNetworkProbe::start() {
  queue_.after(timeout, [this] { finish(false); });
}

void LocalNetworkProbe::handleBrowserState(BrowserState state) {
  switch (state) {
    case BrowserState::ready:
      // A failure within the settle time still wins: it finishes first.
      queue_.after(readySettleTime, [this] { finish(true); });
      break;
    case BrowserState::failed:
      finish(false);
      break;
  }
}

void LocalNetworkProbe::finish(bool works) {
  // Timers or states arriving after the outcome stop here, so the browser stops and the completion
  // runs at most once.
  if (didResume_) return;
  didResume_ = true;
  std::exchange(stopBrowser_, nullptr)();
  std::exchange(completion_, nullptr)(works);
}

}  // namespace vemora
