/*
 * Cuts one whole DER element out of a byte string so the certificate tests can compare its parts
 * byte for byte.
 */
#pragma once

#include <cstddef>
#include <stdexcept>

#include "Base/Bytes.hpp"

namespace vemora::test {

// The complete DER element (header and content) that starts at `offset`.
inline Bytes derElementAt(const Bytes& der, std::size_t offset) {
  std::size_t header = 2;
  std::size_t length = der.at(offset + 1);
  // With the high bit set, the low seven bits count the big-endian length bytes that follow, so
  // bytes 82 01 3E give a header of 4 and a length of 318.
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der.at(offset + 2 + i);
    header += count;
  }
  if (offset + header + length > der.size()) throw std::out_of_range("DER element runs past the end");
  auto begin = der.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(header + length));
}

}  // namespace vemora::test
