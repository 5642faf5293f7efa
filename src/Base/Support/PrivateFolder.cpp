#include "Base/Support/PrivateFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemora::PrivateFolder {

namespace {

constexpr mode_t privateMode = S_IRWXU;

std::error_code systemError(int error) { return {error, std::generic_category()}; }

class Refusal {
 public:
  Refusal(const std::filesystem::path& folder, std::string_view role)
      : folder_(folder), named_("the " + std::string(role) + " " + folder.string()) {}

  PrivateFolderError operator()(const std::string& why, std::error_code code) const {
    return {named_ + " " + why, folder_, code};
  }
  PrivateFolderError operator()(const std::string& why, int error) const {
    return (*this)(why + ": " + systemError(error).message(), systemError(error));
  }

 private:
  const std::filesystem::path& folder_;
  std::string named_;
};

std::string ownerText(uid_t owner) { return "another user (uid " + std::to_string(owner) + ")"; }

// The folder itself, not a link there, unless the link is ours.
FileDescriptor openWithoutOthersLinks(const std::filesystem::path& folder, const Refusal& refuse) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int error = errno;
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    errno = error;
    return fd;
  }
  if (link.st_uid != ::geteuid()) {
    throw refuse("is a symbolic link of " + ownerText(link.st_uid) + " and is not followed", systemError(EPERM));
  }
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

FileDescriptor make(const std::filesystem::path& folder, std::string_view role) {
  const Refusal refuse(folder, role);
  std::error_code parents;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), parents);
  if (parents) throw refuse("cannot be created: " + parents.message(), parents);
  if (::mkdir(folder.c_str(), privateMode) != 0 && errno != EEXIST) throw refuse("cannot be created", errno);

  FileDescriptor fd = openWithoutOthersLinks(folder, refuse);
  if (!fd) throw refuse("cannot be opened", errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw refuse("cannot be opened", errno);
  if (status.st_uid != ::geteuid()) {
    throw refuse("belongs to " + ownerText(status.st_uid) + " and is not used", systemError(EPERM));
  }
  // Also gives back the owner's bits that a umask took from a folder just made.
  if ((status.st_mode & 07777) == privateMode) return fd;
  const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (writableByOthers && (status.st_mode & S_ISVTX) != 0) {
    throw refuse("is shared with other users and is not used", systemError(EPERM));
  }
  if (::fchmod(fd.get(), privateMode) != 0 && writableByOthers) {
    throw refuse("is writable by other users and cannot be made private", errno);
  }
  return fd;
}

}  // namespace vemora::PrivateFolder
