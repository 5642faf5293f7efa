#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MacHostPlatform/Apps/linux/DesktopEntry.hpp"

namespace vemora {

// The installed application entries, as GIO finds them in the XDG data folders
// (the first folder holding an id wins). Each call parses every entry file (about
// 80 µs each, 25 ms for 300 entries). Call from a thread that does GIO work.
std::vector<DesktopEntry> installedDesktopEntries();

// The installed entries for a catalog: one rebuild looks entries up once per
// favourite and per icon, so a reading is reused for `reuseFor`; a newly installed
// application shows up after that. Lookups go through an index by id and by file,
// and copy only the entry found: a list of thousands of favourites against
// hundreds of entries stays one lookup per favourite.
class DesktopEntryIndex {
 public:
  using Reader = std::function<std::vector<DesktopEntry>()>;

  // `read` lists the installed entries (another source only in tests).
  explicit DesktopEntryIndex(std::chrono::milliseconds reuseFor = std::chrono::seconds(1),
                             Reader read = installedDesktopEntries);

  std::vector<DesktopEntry> entries();
  // The entry with this desktop file, or this desktop id; the first of the list
  // when several claim it.
  std::optional<DesktopEntry> atPath(const std::string& path);
  std::optional<DesktopEntry> withId(const std::string& id);

 private:
  // Call with mutex_ held.
  void readIfStale();
  std::optional<DesktopEntry> entryAt(const std::unordered_map<std::string, std::size_t>& index,
                                      const std::string& key);

  std::chrono::milliseconds reuseFor_;
  Reader read_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> readAt_;
  std::vector<DesktopEntry> entries_;
  std::unordered_map<std::string, std::size_t> positionById_;
  std::unordered_map<std::string, std::size_t> positionByPath_;
};

}  // namespace vemora
