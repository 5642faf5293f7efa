/*
 * A browser-control fake: each perform call is recorded as "perform(" plus the action's
 * description, then waits at the gate and throws any scripted failure.
 */
#pragma once

#include "MacHostCore/PlatformInterfaces/BrowserControlService.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "perform(newTab)".
class FakeBrowserControl : public BrowserControlService, public CallRecorder {
 public:
  asio::awaitable<void> perform(HostBrowserAction action) override {
    return enter("perform(" + description(action) + ")");
  }
};

}  // namespace vemora::test
