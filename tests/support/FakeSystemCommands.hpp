#pragma once

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/SystemCommandService.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "perform(lock,0,false)" and the task it was handed, without waiting out
// the delay.
class FakeSystemCommands : public SystemCommandService, public CallRecorder {
 public:
  asio::awaitable<void> perform(HostSystemAction action, std::uint32_t delaySeconds, bool force,
                                TaskHandle task) override {
    return enter("perform(" + description(action) + "," + std::to_string(delaySeconds) + "," + boolText(force) + ")",
                 std::move(task));
  }
};

}  // namespace vemora::test
