#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "MacHostPlatform/Apps/IconDemand.hpp"
#include "MacHostPlatform/Apps/MacAppControlTarget.hpp"
#include "MacHostPlatform/Apps/MacRunningAppSnapshot.hpp"

namespace vemora {

// What an application entry file declares; each part may be absent.
struct MacBundleMetadata {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> displayName;
  bool operator==(const MacBundleMetadata&) const = default;
};

// How an activation went. The workspace answers alreadyFocused, yielded, direct,
// failed or notFound; openFallback comes only from the catalog service.
enum class MacAppActivationStage { alreadyFocused, yielded, direct, openFallback, failed, notFound };

// The stage's name as the event log writes it ("alreadyFocused").
std::string_view caseName(MacAppActivationStage stage);

// Everything the catalog needs of the desktop: running applications, entry files,
// icons, and launching, activating and closing. Each implementation does the
// platform work on the thread that owns it; callers just await.
class MacAppCatalogWorkspace {
 public:
  virtual ~MacAppCatalogWorkspace() = default;

  // One snapshot per running application, in an order that is stable within a call.
  virtual asio::awaitable<std::vector<MacRunningAppSnapshot>> runningApplications() = 0;
  // Both parts absent when the entry cannot be read.
  virtual asio::awaitable<MacBundleMetadata> bundleMetadata(FileURL url) = 0;
  // The entry's icon as a size-by-size PNG, or nothing when it cannot be
  // rendered or `demand` drops it first.
  virtual asio::awaitable<std::optional<Bytes>> iconPNG(FileURL url, std::uint32_t size, IconDemand demand) = 0;
  // Throws the system's own error when the launch fails.
  virtual asio::awaitable<void> openApplication(FileURL url, bool activates, bool addsToRecentItems) = 0;
  virtual asio::awaitable<MacAppActivationStage> activateApplication(MacAppControlTarget target) = 0;
  // Nothing when no live application matches the target; otherwise whether the
  // request was accepted. Does not wait for the application to exit.
  virtual asio::awaitable<std::optional<bool>> terminateApplication(MacAppControlTarget target, bool force) = 0;
};

}  // namespace vemora
