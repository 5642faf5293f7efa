/*
 * Converts between a UUID's 16 bytes and its 36-character hyphenated text. Parsing reads the 32
 * hexadecimal digits two per byte and expects hyphens at four fixed positions; writing emits
 * upper-case digits with a hyphen before bytes 4, 6, 8 and 10. A random UUID is made by parsing
 * the random source's string, so that string must be in the same 36-character form.
 */
#include "Telemetry/UUID.hpp"

#include "Base/RandomUUID.hpp"

namespace vemora {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text offsets of the hyphens in the 8-4-4-4-12 layout.
bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

UUID UUID::random() { return *parse(randomUUIDString()); }

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID uuid;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    auto& byte = uuid.bytes[nibble / 2];
    // An even nibble sets the high half and an odd one adds the low half: "E6" gives 0xE0, then
    // 0xE6.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? digit << 4 : byte | digit);
    ++nibble;
  }
  return uuid;
}

std::string UUID::uuidString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace vemora
