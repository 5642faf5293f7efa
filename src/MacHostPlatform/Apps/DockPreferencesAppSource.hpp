#pragma once

#include <memory>

#include "MacHostPlatform/Apps/DockAppSource.hpp"
#include "MacHostPlatform/Apps/DockPreferences.hpp"

namespace vemora {

// Turns every application tile of the stored preferences into a candidate: the
// kept applications ("persistent-apps") first, then the recent ones
// ("recent-apps"), nothing removed or reordered (the catalog de-duplicates).
// Values of unexpected types contribute nothing; nothing is thrown or logged.
class DockPreferencesAppSource final : public DockAppSource {
 public:
  explicit DockPreferencesAppSource(std::shared_ptr<DockPreferences> preferences);

  asio::awaitable<std::vector<DockAppCandidate>> dockApps() override;

 private:
  // One malformed element drops the whole key.
  static std::vector<DockAppCandidate> candidates(const std::optional<nlohmann::json>& tiles);
  static std::optional<DockAppCandidate> parseTile(const nlohmann::json& tile);
  static std::optional<FileURL> fileURL(const nlohmann::json& tileData);

  std::shared_ptr<DockPreferences> preferences_;
};

}  // namespace vemora
