#pragma once

#include <cstdint>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostInputTypes.hpp"

namespace vemora {

// The key chord that Linux browsers bind to an action: a USB HID keyboard usage
// with its modifiers, and how the recording names it ("ctrl+shift+w").
struct LinuxBrowserShortcut {
  std::uint32_t usage = 0;
  HostKeyModifiers modifiers;
  std::string text;
};

LinuxBrowserShortcut linuxBrowserShortcut(HostBrowserAction action);

}  // namespace vemora
