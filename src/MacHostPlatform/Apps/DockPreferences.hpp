#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vemora {

// The stored preference values the dock source reads, as property-list-like values
// (objects with text keys, arrays, texts). "persistent-apps" and "recent-apps" each
// hold an array of tile objects:
//   {"tile-type": "file-tile",
//    "tile-data": {"bundle-identifier": "<desktop id>", "file-label": "<name>",
//                  "file-data": {"_CFURLString": "file:///.../<id>.desktop"}}}
class DockPreferences {
 public:
  virtual ~DockPreferences() = default;
  // The stored value for `key`, or nothing when none is stored.
  virtual asio::awaitable<std::optional<nlohmann::json>> copyAppValue(std::string key) = 0;
};

}  // namespace vemora
