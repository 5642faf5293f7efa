#include "MprisArtwork.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

struct GFree {
  void operator()(void* pointer) const { g_free(pointer); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<MprisArtwork> MprisArtworkReader::read(const std::string& url) {
  if (url.rfind("file://", 0) != 0) return std::nullopt;
  OwnedText path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
  if (!path) return std::nullopt;
  // Non-blocking, so that a FIFO at that path cannot hold the adapter.
  FileDescriptor file{::open(path.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      info.st_size > maximumArtworkBytes) {
    return std::nullopt;
  }
  if (cachedPath_ == path.get() && cachedSize_ == info.st_size && cachedModified_ == info.st_mtim.tv_sec) {
    return cached_;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  OwnedText base64(g_base64_encode(bytes.data(), bytes.size()));
  OwnedText contentType(g_content_type_guess(path.get(), bytes.data(), bytes.size(), nullptr));
  OwnedText mimeType(contentType ? g_content_type_get_mime_type(contentType.get()) : nullptr);

  cachedPath_ = path.get();
  cachedSize_ = info.st_size;
  cachedModified_ = info.st_mtim.tv_sec;
  cached_ = MprisArtwork{base64.get(), mimeType ? mimeType.get() : "application/octet-stream"};
  return cached_;
}
