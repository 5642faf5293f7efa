#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "MacHostCore/Bytes.hpp"

// Files that hold a secret: readable and writable by the owner only from their
// first byte, written once and never replaced. File-system failures throw
// std::filesystem::filesystem_error carrying the system's error code.
namespace vemora::KeyFile {

// The first `limit` bytes of the file (all of a shorter one), or nothing when the
// file does not exist. Reading stops at the limit, so a huge file costs nothing.
std::optional<Bytes> read(const std::filesystem::path& file, std::size_t limit);

// Writes `content` to a new mode-0600 file beside `file`, syncs it, and links it in
// as `file`; readers never see a partial file. Returns false, leaving the existing
// file untouched, when `file` already exists.
bool createOnce(const std::filesystem::path& file, std::span<const std::uint8_t> content);

}  // namespace vemora::KeyFile
