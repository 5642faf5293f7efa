#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include <fcntl.h>

#include <algorithm>

#include "Base/Support/FileStamp.hpp"
#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Apps/linux/SlowIconFiles.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

static_assert(IconFile::maximumPixels <= largestDecodedPixels);
static_assert(IconFile::maximumBytes <= ImageDecoderProcess::maximumInputBytes);

ImageDecodeBounds IconFile::decodeBounds(int drawnSide) {
  return {.maximumPixels = maximumPixels,
          .drawnSide = std::clamp(drawnSide, 1, maximumDrawnSide),
          .maximumTime = maximumDecodeTime,
          .maximumPixelBytes = maximumPixelBytes};
}

std::optional<QImage> IconFile::read(const std::filesystem::path& path, int drawnSide, std::stop_token stop) {
  std::optional<RegularFile> file;
  try {
    file = RegularFile::open(path, O_RDONLY);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  if (!file || static_cast<std::uintmax_t>(file->status().st_size) > maximumBytes) return std::nullopt;
  FileStamp stamp = FileStamp::of(file->status());
  SlowIconFiles& slowFiles = SlowIconFiles::shared();
  if (slowFiles.isSlow(stamp)) return std::nullopt;
  // One byte beyond the limit tells a file that grew since it was opened.
  Bytes bytes = file->read(maximumBytes + 1);
  if (bytes.size() > maximumBytes) return std::nullopt;
  auto started = std::chrono::steady_clock::now();
  auto decoded = ImageDecoderProcess::decode(bytes, decodeBounds(drawnSide), stop);
  if (decoded) return std::move(decoded->image);
  // Nothing after the whole time, and not because nobody waits any more: the
  // decoder was ended at its deadline.
  if (!stop.stop_requested() && std::chrono::steady_clock::now() - started >= maximumDecodeTime) {
    slowFiles.remember(stamp);
  }
  return std::nullopt;
}

}  // namespace vemora
