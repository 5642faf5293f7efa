#include "MacHostPlatform/Browser/linux/LinuxBrowserProviders.hpp"

namespace vemora {

std::vector<MacBrowserProvider> linuxBrowserProviders() {
  return {
      {"Firefox", {"firefox-esr.desktop", "firefox.desktop"}, MacBrowserProviderKind::firefox},
      {"Chromium", {"chromium.desktop"}, MacBrowserProviderKind::chromium},
  };
}

}  // namespace vemora
