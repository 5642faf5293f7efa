#pragma once

// The product runs as an ordinary user; CI runs the suite as root. A test whose
// outcome depends on who runs the host, the image decoder or the tray app runs
// that program as the user here: when the suite runs as root, uid 65534 with its
// own group, no supplementary groups and no capabilities; otherwise the tester,
// who is no more than that already. (The tests' "another user", AnotherUser.hpp,
// is someone else.)
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/ProcessLauncher.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

inline constexpr uid_t unprivilegedUid = 65534;
inline constexpr gid_t unprivilegedGid = 65534;

// Whom a program of ours runs as: the unprivileged user when the suite runs as
// root, none (the tester) otherwise.
inline std::optional<ProgramUser> programUser() {
  if (::geteuid() != 0) return std::nullopt;
  return ProgramUser{unprivilegedUid, unprivilegedGid};
}

// Makes `path` itself the program user's own (a link is not followed); nothing
// to do when the tester runs the programs as themself.
inline void giveToProgramUser(const std::filesystem::path& path) {
  const std::optional<ProgramUser> user = programUser();
  if (user && ::lchown(path.c_str(), user->uid, user->gid) != 0) {
    throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
  }
}

// The same for `folder` and everything below it.
inline void giveTreeToProgramUser(const std::filesystem::path& folder) {
  giveToProgramUser(folder);
  if (!programUser()) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) giveToProgramUser(entry.path());
}

// A folder of the program user's own (mode 0700), such as their home, runtime
// folder or the host's state folder; removed with what it holds.
class ProgramUserFolder {
 public:
  ProgramUserFolder() { giveToProgramUser(folder_.path()); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TemporaryDirectory folder_;
};

// Built programs where the program user can run them: CI builds inside root's
// home folder, which no other user may enter. Programs placed together lie side
// by side under their own names, as the host expects its image decoder and
// now-playing adapter beside itself, in a fresh folder under `parent`. Each is a
// hard link where the filesystem allows (no copy of a large sanitizer build),
// else a copy.
class ReachablePrograms {
 public:
  explicit ReachablePrograms(const std::vector<std::filesystem::path>& programs,
                             const std::filesystem::path& parent = std::filesystem::temp_directory_path())
      : folder_(parent) {
    std::filesystem::permissions(folder_.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    for (const std::filesystem::path& program : programs) {
      const std::filesystem::path placed = folder_.path() / program.filename();
      std::error_code linked;
      std::filesystem::create_hard_link(program, placed, linked);
      if (linked) std::filesystem::copy_file(program, placed);
    }
  }

  // The placed program named `name`.
  std::filesystem::path operator[](const std::string& name) const { return folder_.path() / name; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TemporaryDirectory folder_;
};

// `program`'s siblings named `names`, which lie beside it in the build.
inline std::vector<std::filesystem::path> withSiblings(const std::filesystem::path& program,
                                                       const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> programs{program};
  for (const std::string& name : names) programs.push_back(program.parent_path() / name);
  return programs;
}

}  // namespace vemora::test
