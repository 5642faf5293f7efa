#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"

// Files readable and writable by the owner only, from their first byte: secret
// keys, written once and never replaced, and small state files, replaced whole.
// File-system failures throw std::filesystem::filesystem_error carrying the
// system's error code.
namespace vemora::PrivateFile {

// The first `limit` bytes of the file (all of a shorter one), or nothing when the
// file does not exist. Reading stops at the limit, so a huge file costs nothing.
// Anything but a regular file is refused: a link is not followed, and a pipe or
// device is refused before anything could wait on it. So is a file of a user
// other than us or root, which another user may have put in a folder of ours
// while it was open to them.
std::optional<Bytes> read(const std::filesystem::path& file, std::size_t limit);

// Writes `content` to a new mode-0600 file beside `file`, syncs it, and links it in
// as `file`; readers never see a partial file. Returns false, leaving the existing
// file untouched, when `file` already exists.
bool createOnce(const std::filesystem::path& file, std::span<const std::uint8_t> content);

// Writes `content` to a new mode-0600 file beside `file`, syncs it, and renames it
// over `file` in one step: at every moment `file` is the old content or the new,
// never missing or partial. On failure `file` is untouched.
void replace(const std::filesystem::path& file, std::span<const std::uint8_t> content);

// Removes the temporary copies of `file` that a process killed in the middle of
// `createOnce` or `replace` left behind. Best effort: what cannot be removed stays.
void removeLeftovers(const std::filesystem::path& file);

}  // namespace vemora::PrivateFile
