#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/FileProblems.hpp"
#include "Base/Support/PrivateFolder.hpp"

namespace vemora {

// The settings folder: the user-defaults domains ("<domain>.json") and the
// deployment file beside them, both read again at every launch. Whichever look
// meets one of them first, a refusal of one that others could have written
// gives its safe fix, which is to remove it and never merely to tighten it: a
// descriptor opened while they could write it outlives any chmod.
namespace SettingsFolder {

inline constexpr std::string_view role = "settings folder";

inline constexpr PrivateFile::Kind deploymentFile{
    .name = "deployment.json",
    .writtenAdvice =
        "Another user could have changed it, and a chmod does not shut out one who kept it open: "
        "remove it and ask whoever provided it for it again",
};

inline constexpr PrivateFile::Kind settingsFile{
    .name = "*.json",
    .writtenAdvice =
        "Another user could have changed the settings in it, and a chmod does not shut out one who kept "
        "it open: remove it, and the settings return to their defaults",
};

// The deployment file first: it too ends in ".json".
inline constexpr PrivateFile::Kind files[] = {deploymentFile, settingsFile};

inline FileDescriptor make(const std::filesystem::path& folder) { return PrivateFolder::make(folder, role, files); }

inline std::optional<FileDescriptor> openIfPresent(const std::filesystem::path& folder) {
  return PrivateFolder::openIfPresent(folder, role, files);
}

// Every problem make() would refuse the folder for, added to `found`.
inline void check(const std::filesystem::path& folder, FileProblems& found) {
  PrivateFolder::check(folder, role, files, found);
}

}  // namespace SettingsFolder

}  // namespace vemora
