/*
 * Finds the user's home folder and XDG base folders by falling through the environment variables,
 * then the password database, then the root folder. The lookups are passed in as callbacks, so the
 * public functions only bind them to getenv and getuid.
 */
#include "Base/Support/HomeFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vemora {

namespace home_folder_detail {

std::filesystem::path homeFolderFrom(const char* home,
                                     const std::function<std::optional<std::string>()>& passwordDatabaseHome) {
  if (home != nullptr && home[0] != '\0') return home;
  if (std::optional<std::string> entry = passwordDatabaseHome()) return *entry;
  return "/";
}

std::optional<std::string> passwordDatabaseHome(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no suggested size, and the buffer then starts at 1024 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  // An entry larger than this is no entry of a real user.
  constexpr std::size_t largest = 1 << 20;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles from 1024 to 2048 and so on. Once it
    // reaches 1 MiB, a further ERANGE counts as no entry.
    if (error == ERANGE && buffer.size() < largest) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::filesystem::path xdgHomeFrom(const char* variable, const std::function<std::filesystem::path()>& home,
                                  const std::filesystem::path& belowHome) {
  // Only an absolute path counts; a relative or empty variable falls back to the home folder.
  if (variable != nullptr && variable[0] == '/') return variable;
  return home() / belowHome;
}

}  // namespace home_folder_detail

std::filesystem::path homeFolder() {
  return home_folder_detail::homeFolderFrom(std::getenv("HOME"),
                                            [] { return home_folder_detail::passwordDatabaseHome(::getuid()); });
}

std::filesystem::path xdgConfigHome() {
  return home_folder_detail::xdgHomeFrom(std::getenv("XDG_CONFIG_HOME"), homeFolder, ".config");
}

std::filesystem::path xdgDataHome() {
  return home_folder_detail::xdgHomeFrom(std::getenv("XDG_DATA_HOME"), homeFolder, ".local/share");
}

}  // namespace vemora
