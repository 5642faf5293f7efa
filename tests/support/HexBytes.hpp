/*
 * Builds byte buffers from hex text for tests, and joins two buffers end to end.
 */
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Base/Bytes.hpp"

namespace vemora::test {

// "08 04 1a" -> {0x08, 0x04, 0x1a}; spaces are ignored, case does not matter.
inline Bytes hexBytes(std::string_view text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    digits.push_back(c);
    // Each pair of digits becomes one byte: "1a" gives 26.
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  // A digit left without a partner is an error: "0 8 4" throws.
  if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// `a` is taken by value, so the caller's buffer stays as it was.
inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vemora::test
