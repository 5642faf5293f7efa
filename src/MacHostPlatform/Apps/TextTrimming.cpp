/*
 * Trims whitespace from both ends of UTF-8 text, stepping by code points with ICU's macros so a
 * multi-byte space goes whole. Tabs, line breaks, next line, the line and paragraph separators and
 * every space separator count; an ill-formed sequence decodes negative and stops the trim. The
 * backward scan is bounded by begin, so all-space text gives an empty string. nonBlankTrimmed
 * folds missing and blank text into nothing.
 */
#include "MacHostPlatform/Apps/TextTrimming.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vemora {

namespace {

bool isTrimmed(UChar32 c) {
  return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
         (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

}  // namespace

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  std::int32_t end = length;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!isTrimmed(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!isTrimmed(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::optional<std::string> nonBlankTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string result = trimmed(*text);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace vemora
