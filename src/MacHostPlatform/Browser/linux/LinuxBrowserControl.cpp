#include "MacHostPlatform/Browser/linux/LinuxBrowserControl.hpp"

#include "MacHostPlatform/Browser/SystemMacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/linux/AtspiElementTree.hpp"
#include "MacHostPlatform/Browser/linux/EwmhBrowserControlPlatform.hpp"
#include "MacHostPlatform/Browser/linux/KeyboardShortcutFallbackExecutor.hpp"
#include "MacHostPlatform/Browser/linux/LinuxBrowserProviders.hpp"

namespace vemora {

std::shared_ptr<MacBrowserControlService> makeLinuxBrowserControlService(std::shared_ptr<EventRecorder> recorder,
                                                                         std::shared_ptr<InputInjecting> input,
                                                                         bool dryRun) {
  auto platform = std::make_shared<EwmhBrowserControlPlatform>();
  auto elements = std::make_shared<SystemMacBrowserAXCommandExecutor>(std::make_shared<AtspiElementTree>());
  auto executor = std::make_shared<KeyboardShortcutFallbackExecutor>(std::move(elements), std::move(input), platform);
  return std::make_shared<MacBrowserControlService>(std::move(recorder), std::move(platform), std::move(executor),
                                                    linuxBrowserProviders(), dryRun);
}

}  // namespace vemora
