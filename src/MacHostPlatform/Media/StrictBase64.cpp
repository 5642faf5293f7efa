/*
 * Decodes Base64 strictly: the text must be a multiple of four characters, up to two trailing "="
 * are set aside, and every other character must be in the alphabet, or the result is none.
 */
#include "MacHostPlatform/Media/StrictBase64.hpp"

#include <array>

namespace vemora {

namespace {

// Maps each byte value to its six-bit digit; -1 marks every character outside the alphabet, "="
// included.
constexpr std::array<int, 256> decodingTable() {
  std::array<int, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

}  // namespace

std::optional<Bytes> decodeStrictBase64(std::string_view text) {
  static constexpr auto table = decodingTable();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view digits = text.substr(0, text.size() - padding);

  Bytes bytes;
  bytes.reserve(digits.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : digits) {
    int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Six bits go in per digit and a byte comes out whenever eight are held. For example, "TWE="
    // leaves three digits: 12 bits give one byte, 10 bits give a second, and 2 bits remain unused.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace vemora
