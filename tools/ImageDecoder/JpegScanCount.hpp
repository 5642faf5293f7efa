#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vemora {

// How many scans (start-of-scan segments) a JPEG stream holds before its end,
// found by walking its marker segments as a decoder does: each segment is
// skipped by its length, and a scan's entropy-coded data up to the next marker
// that is no restart. A progressive decoder passes over every coefficient of the
// image for each scan, so one scan repeated a few bytes at a time costs minutes
// on a large image. Markers inside a segment (an embedded thumbnail) are not
// counted; 0 for bytes that are no JPEG stream.
std::size_t jpegScanCount(std::span<const std::uint8_t> jpeg);

}  // namespace vemora
