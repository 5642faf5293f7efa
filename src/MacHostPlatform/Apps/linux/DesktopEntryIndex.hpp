#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/linux/DesktopEntry.hpp"

namespace vemora {

// The installed application entries, as GIO finds them in the XDG data folders
// (the first folder holding an id wins). GIO keeps its own index current; call from
// the thread that does the catalog's GIO work.
std::vector<DesktopEntry> installedDesktopEntries();

// The installed entry with this desktop file, or this desktop id.
std::optional<DesktopEntry> desktopEntryAtPath(const std::vector<DesktopEntry>& entries, const std::string& path);
std::optional<DesktopEntry> desktopEntryWithId(const std::vector<DesktopEntry>& entries, const std::string& id);

}  // namespace vemora
