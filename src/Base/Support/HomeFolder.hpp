#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Where the user's own folders lie. Read at every call, so a changed environment
// is seen.
namespace vemora {

// $HOME when it is set and not empty; else this user's home in the password
// database, as GLib finds it; else "/", where GLib ends too. A folder of ours
// under "/" cannot be made by a user, so a user without any home gets a line
// naming the folder instead of one in the temporary directory, which every
// user on Linux shares.
std::filesystem::path homeFolder();

// The base directories for the user's settings and data: $XDG_CONFIG_HOME and
// $XDG_DATA_HOME when they are absolute paths (a relative one is invalid and
// ignored, as the base-directory rules say), else "<home>/.config" and
// "<home>/.local/share".
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();

// The steps behind these, with the system's answers passed in so that each
// fallback can be exercised.
namespace home_folder_detail {
std::filesystem::path homeFolderFrom(const char* home,
                                     const std::function<std::optional<std::string>()>& passwordDatabaseHome);
// The home folder of `uid` in the password database; none without an entry or
// with an empty one.
std::optional<std::string> passwordDatabaseHome(uid_t uid);
std::filesystem::path xdgHomeFrom(const char* variable, const std::function<std::filesystem::path()>& home,
                                  const std::filesystem::path& belowHome);
}  // namespace home_folder_detail

}  // namespace vemora
