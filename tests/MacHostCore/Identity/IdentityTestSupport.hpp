#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "MacHostCore/Bytes.hpp"

namespace vemora::test {

inline Bytes readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline unsigned permissionBits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  return info.st_mode & 07777;
}

// The complete DER element (header and content) that starts at `offset`.
inline Bytes derElementAt(const Bytes& der, std::size_t offset) {
  std::size_t header = 2;
  std::size_t length = der.at(offset + 1);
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
