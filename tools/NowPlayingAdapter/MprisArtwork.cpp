/*
 * Turns a local art URL into base64 text and a MIME type, keeping one result between calls. The
 * file is opened and its status taken before the cache is checked, so a match on path, size and
 * whole-second modification time skips only the read and the encoding.
 */
#include "MprisArtwork.hpp"

#include <fcntl.h>
#include <gio/gio.h>

#include <memory>

#include "Base/Support/RegularFile.hpp"

namespace {

struct GFree {
  void operator()(void* pointer) const { g_free(pointer); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

}  // namespace

const MprisArtwork* MprisArtworkReader::read(const std::string& url) {
  // rfind from position 0 tests for the prefix only.
  if (url.rfind("file://", 0) != 0) return nullptr;
  OwnedText path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
  if (!path) return nullptr;
  std::optional<vemora::RegularFile> file;
  try {
    file = vemora::RegularFile::open(path.get(), O_RDONLY);
  } catch (const std::filesystem::filesystem_error&) {
    return nullptr;
  }
  if (!file) return nullptr;
  const struct stat& info = file->status();
  if (info.st_size <= 0 || info.st_size > maximumArtworkBytes) return nullptr;
  if (cached_ && cachedPath_ == path.get() && cachedSize_ == info.st_size && cachedModified_ == info.st_mtim.tv_sec) {
    return &*cached_;
  }
  vemora::Bytes bytes;
  try {
    bytes = file->read(static_cast<std::size_t>(info.st_size));
  } catch (const std::filesystem::filesystem_error&) {
    return nullptr;
  }
  // A short read, as of a file that shrank after its status was taken, gives none rather than part
  // of the art.
  if (bytes.size() != static_cast<std::size_t>(info.st_size)) return nullptr;
  OwnedText base64(g_base64_encode(bytes.data(), bytes.size()));
  OwnedText contentType(g_content_type_guess(path.get(), bytes.data(), bytes.size(), nullptr));
  OwnedText mimeType(contentType ? g_content_type_get_mime_type(contentType.get()) : nullptr);

  cachedPath_ = path.get();
  cachedSize_ = info.st_size;
  cachedModified_ = info.st_mtim.tv_sec;
  cached_ = MprisArtwork{base64.get(), mimeType ? mimeType.get() : "application/octet-stream"};
  return &*cached_;
}
