#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlService.hpp"
#include "MacHostPlatform/EventRecorder.hpp"

namespace vemora {

// The browser service of this desktop: the window manager and GIO as platform,
// the AT-SPI tree with an empty path cache, the keyboard chords through `input`
// where the tree has no route, and the Linux browsers. Constructing it touches
// neither the display nor any bus.
std::shared_ptr<MacBrowserControlService> makeLinuxBrowserControlService(std::shared_ptr<EventRecorder> recorder,
                                                                         std::shared_ptr<InputInjecting> input,
                                                                         bool dryRun);

}  // namespace vemora
