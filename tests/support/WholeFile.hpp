/*
 * Reads and writes whole files as bytes and reports a path's permission bits, throwing
 * runtime_error with the path on failure.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Base/Bytes.hpp"

namespace vemora::test {

inline Bytes readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Reads to end of stream; an empty file gives empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // A failed open or a failed write both leave the stream failed, and both are caught here.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline unsigned permissionBits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type; a link is
  // followed.
  return info.st_mode & 07777;
}

}  // namespace vemora::test
