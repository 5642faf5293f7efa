#include "MacHostCore/Protocol/ValidUtf8.hpp"

#include <cstdint>

#include "Base/Support/Utf8Prefix.hpp"

namespace vemora {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `text`, or of the
// longest ill-formed start of one (at least 1) when `wellFormed` comes back false.
std::size_t sequenceAt(std::string_view text, bool& wellFormed) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  wellFormed = true;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range is narrower after some leads: that rules out overlong
  // forms, surrogates and code points beyond U+10FFFF.
  std::uint8_t secondLow = 0x80;
  std::uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    wellFormed = false;
    return 1;
  }
  std::size_t taken = 1;
  for (; taken < length && taken < text.size(); ++taken) {
    const auto byte = static_cast<std::uint8_t>(text[taken]);
    bool fits = taken == 1 ? byte >= secondLow && byte <= secondHigh : isUtf8Continuation(byte);
    if (!fits) break;
  }
  wellFormed = taken == length;
  return taken;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    bool wellFormed = false;
    std::size_t length = sequenceAt(text, wellFormed);
    if (wellFormed) {
      result.append(text.substr(0, length));
    } else {
      result.append(kReplacementCharacter);
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace vemora
