#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vemora {

// The "applications" folders that hold desktop entries, the user's first
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS, with their standard defaults).
std::vector<std::filesystem::path> desktopApplicationDirectories();

// The name the desktop entry `desktopID` ("org.example.Player.desktop") gives its
// app: its localised Name, trimmed, else the entry's file name without
// ".desktop"; none when no folder holds the entry. The identifier comes from
// another process, so one that could leave the folder (a "/", a leading dot)
// names nothing, and only a regular file of sane size is read.
std::optional<std::string> desktopEntryDisplayName(
    const std::string& desktopID,
    const std::vector<std::filesystem::path>& directories = desktopApplicationDirectories());

}  // namespace vemora
