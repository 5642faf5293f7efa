#include "MacHostCore/Pairing/DurableFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "MacHostCore/HostError.hpp"

namespace vemora::DurableFile {

namespace {

// Called straight after the failed call, before anything else can change errno.
[[noreturn]] void throwErrno(const char* action, const std::filesystem::path& path) {
  int code = errno;
  throw std::system_error(code, std::generic_category(), std::string(action) + " " + path.string());
}

// Closes on every path out; close() reports its error when the caller needs it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Unlinks the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& path) : path_(path) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }

  void keep() { kept_ = true; }

 private:
  const std::filesystem::path& path_;
  bool kept_ = false;
};

void writeAll(int fd, std::string_view contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not write", path);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Makes the rename itself durable. The new file is already in place and complete
// when this runs, so a failure here is not reported as a failed replacement.
void syncDirectoryBestEffort(const std::filesystem::path& directory) {
  Descriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::string readAll(const std::filesystem::path& path, std::size_t maxBytes) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwErrno("Could not open", path);
  std::string contents;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not read", path);
    }
    if (count == 0) return contents;
    if (contents.size() + static_cast<std::size_t>(count) > maxBytes) {
      throw HostError::operationFailed("The file " + path.string() + " is larger than " + std::to_string(maxBytes) +
                                       " bytes.");
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

void replace(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view contents) {
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (fd.get() < 0) throwErrno("Could not create", temporary);
  TemporaryFile cleanup(temporary);
  // The umask may have taken bits away; the file must end up exactly 0600.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) throwErrno("Could not set the mode of", temporary);
  writeAll(fd.get(), contents, temporary);
  if (::fsync(fd.get()) != 0) throwErrno("Could not flush", temporary);
  if (fd.close() != 0) throwErrno("Could not close", temporary);
  // rename() replaces the old file in one step: there is no moment without one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) throwErrno("Could not rename into place", temporary);
  cleanup.keep();
  syncDirectoryBestEffort(target.parent_path());
}

}  // namespace vemora::DurableFile
