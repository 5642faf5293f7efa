#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "MacHostCore/PlatformInterfaces/HostAppInfo.hpp"
#include "MacHostPlatform/Apps/MacRunningAppSnapshot.hpp"

namespace vemora {

// One entry of the catalog: what the phone is sent, the application's entry file
// (for icons, launching and identity) and the running instance matched to it.
struct CatalogApp {
  HostAppInfo info;
  std::optional<FileURL> url;
  std::optional<MacRunningAppSnapshot> runningApp;

  bool operator==(const CatalogApp&) const = default;

  // The app identifier ("url:" when it is a path, else "bundle:"), the entry
  // file's path, and the running instance's own keys.
  AppIdentityKeys identityKeys() const;
};

// The cached catalog; fresh while `expiresAt` lies strictly after now.
struct CatalogCacheEntry {
  std::vector<CatalogApp> apps;
  std::chrono::system_clock::time_point expiresAt;
};

}  // namespace vemora
