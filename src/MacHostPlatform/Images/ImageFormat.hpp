#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vemora {

// The image formats the image decoder draws, told by how their bytes begin, as
// Qt's readers recognise them. The host sends the decoder nothing else, and the
// decoder reads each with its own reader alone. Header-only: the decoder
// program, built without the sanitizers, links no library of the host's.
enum class ImageFormat { png, jpeg, gif, bmp, ico, xpm, svg };

inline constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

namespace detail {
inline bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}
}  // namespace detail

// Whether the bytes start with the PNG signature.
inline bool startsAsPng(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin());
}

// The format the bytes begin as; none for anything else, a compressed SVG
// (SVGZ) among them, which would be inflated without a bound. Only the start
// is looked at: any XML document begins as an SVG does.
inline std::optional<ImageFormat> imageFormatOf(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  using detail::startsWith;
  if (startsAsPng(bytes)) return ImageFormat::png;
  if (startsWith(bytes, "\xFF\xD8\xFF"sv)) return ImageFormat::jpeg;
  if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) return ImageFormat::gif;
  if (startsWith(bytes, "BM"sv)) return ImageFormat::bmp;
  if (startsWith(bytes, "\0\0\1\0"sv) || startsWith(bytes, "\0\0\2\0"sv)) return ImageFormat::ico;
  if (startsWith(bytes, "/* XPM */"sv)) return ImageFormat::xpm;
  // An SVG document starts, past a byte order mark and white space, as Qt's
  // reader looks for it.
  auto text = bytes;
  if (startsWith(text, "\xEF\xBB\xBF"sv)) text = text.subspan(3);
  while (!text.empty() && std::isspace(text.front())) text = text.subspan(1);
  for (std::string_view start : {"<?xml"sv, "<svg"sv, "<!--"sv, "<!DOCTYPE svg"sv}) {
    if (startsWith(text, start)) return ImageFormat::svg;
  }
  return std::nullopt;
}

}  // namespace vemora
