#pragma once

#include <functional>
#include <memory>
#include <string>

#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"
#include "MacHostCore/PlatformInterfaces/BrowserControlService.hpp"
#include "MacHostCore/PlatformInterfaces/ClipboardService.hpp"
#include "MacHostCore/PlatformInterfaces/HostLockStateService.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "MacHostCore/PlatformInterfaces/SystemCommandService.hpp"

namespace vemora {

// Everything the core does to the machine goes through these services. Copies of
// the bundle share the same services, which may be called from several tasks at
// once.
struct HostPlatformServices {
  std::shared_ptr<InputInjecting> input;
  std::shared_ptr<ClipboardService> clipboard;
  std::shared_ptr<AppCatalogService> apps;
  std::shared_ptr<BrowserControlService> browser;
  std::shared_ptr<MediaControlService> media;
  std::shared_ptr<SystemCommandService> system;
  std::shared_ptr<HostLockStateService> lockState;
  // One diagnostic line per call, from any thread; empty drops the lines.
  std::function<void(const std::string&)> diagnostics;
};

}  // namespace vemora
