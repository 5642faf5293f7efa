/*
 * Reads an icon file with a bounded whole-file read and decodes it in a decoder process, within
 * bounds set by the side it is drawn at. A file whose decode ran out its time is remembered in
 * SlowIconFiles by its stamp, so that later reads skip it.
 */
#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include <algorithm>

#include "Base/Support/FileStamp.hpp"
#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Apps/linux/SlowIconFiles.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

// The icon's limits may not exceed the decoder's own; this is checked at compile time.
static_assert(IconFile::maximumPixels <= largestDecodedPixels);
static_assert(IconFile::maximumBytes <= ImageDecoderProcess::maximumInputBytes);

ImageDecodeBounds IconFile::decodeBounds(int drawnSide) {
  return {.maximumPixels = maximumPixels,
          .drawnSide = std::clamp(drawnSide, 1, maximumDrawnSide),
          .maximumTime = maximumDecodeTime,
          .maximumPixelBytes = maximumPixelBytes};
}

std::optional<QImage> IconFile::read(const std::filesystem::path& path, int drawnSide, std::stop_token stop) {
  SlowIconFiles& slowFiles = SlowIconFiles::shared();
  FileStamp stamp;
  // The stamp comes from the status of the file as read, so a slow decode is remembered against
  // exactly that file; a stamp already known slow returns false here, and nothing is read.
  auto bytes = RegularFile::readWhole(path, maximumBytes, [&](const struct stat& status) {
    stamp = FileStamp::of(status);
    return !slowFiles.isSlow(stamp);
  });
  if (!bytes) return std::nullopt;
  auto started = std::chrono::steady_clock::now();
  auto decoded = ImageDecoderProcess::decode(*bytes, decodeBounds(drawnSide), stop);
  if (decoded) return std::move(decoded->image);
  // Nothing after the whole time, and not because nobody waits any more: the
  // decoder was ended at its deadline.
  if (!stop.stop_requested() && std::chrono::steady_clock::now() - started >= maximumDecodeTime) {
    slowFiles.remember(stamp);
  }
  return std::nullopt;
}

}  // namespace vemora
