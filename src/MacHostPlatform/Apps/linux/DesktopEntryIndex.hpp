#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/linux/DesktopEntry.hpp"

namespace vemora {

// The installed application entries, as GIO finds them in the XDG data folders
// (the first folder holding an id wins). Each call parses every entry file (about
// 80 µs each, 25 ms for 300 entries). Call from a thread that does GIO work.
std::vector<DesktopEntry> installedDesktopEntries();

// The entry with this desktop file, or this desktop id.
std::optional<DesktopEntry> desktopEntryAtPath(const std::vector<DesktopEntry>& entries, const std::string& path);
std::optional<DesktopEntry> desktopEntryWithId(const std::vector<DesktopEntry>& entries, const std::string& id);

// The installed entries for a catalog: one rebuild looks entries up once per
// favourite and per icon, so a reading is reused for `reuseFor`; a newly installed
// application shows up after that.
class DesktopEntryIndex {
 public:
  explicit DesktopEntryIndex(std::chrono::milliseconds reuseFor = std::chrono::seconds(1)) : reuseFor_(reuseFor) {}

  std::vector<DesktopEntry> entries();
  // The entry with this desktop file, or this desktop id.
  std::optional<DesktopEntry> atPath(const std::string& path);
  std::optional<DesktopEntry> withId(const std::string& id);

 private:
  std::chrono::milliseconds reuseFor_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> readAt_;
  std::vector<DesktopEntry> entries_;
};

}  // namespace vemora
