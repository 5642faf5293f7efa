#include "ImageDecoder/JpegScanCount.hpp"

namespace vemora {

namespace {

constexpr std::uint8_t markerStart = 0xFF;
constexpr std::uint8_t startOfImage = 0xD8;
constexpr std::uint8_t endOfImage = 0xD9;
constexpr std::uint8_t startOfScan = 0xDA;
constexpr std::uint8_t temporary = 0x01;

bool isRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

}  // namespace

std::size_t jpegScanCount(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != markerStart || jpeg[1] != startOfImage) return 0;
  std::size_t scans = 0;
  std::size_t at = 2;
  for (;;) {
    // Decoders pass over anything between segments up to a marker, and over the
    // fill bytes before it.
    while (at < jpeg.size() && jpeg[at] != markerStart) ++at;
    while (at < jpeg.size() && jpeg[at] == markerStart) ++at;
    if (at >= jpeg.size()) return scans;
    std::uint8_t marker = jpeg[at++];
    if (marker == endOfImage) return scans;
    // Stand-alone markers, and a stuffed zero byte met outside a scan.
    if (marker == 0 || marker == temporary || isRestart(marker)) continue;
    if (jpeg.size() - at < 2) return scans;
    std::size_t length = static_cast<std::size_t>(jpeg[at]) << 8 | jpeg[at + 1];
    if (length < 2) return scans;
    at += length;
    if (marker != startOfScan) continue;
    ++scans;
    // The scan's data: a marker byte followed by zero is a stuffed data byte, one
    // followed by a restart marker belongs to the scan.
    while (at + 1 < jpeg.size() && !(jpeg[at] == markerStart && jpeg[at + 1] != 0 && !isRestart(jpeg[at + 1]))) {
      ++at;
    }
  }
}

}  // namespace vemora
