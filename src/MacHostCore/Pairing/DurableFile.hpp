#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vemora::DurableFile {

// The whole file; throws std::system_error naming the path when it cannot be
// read, and HostError when it holds more than `maxBytes`.
std::string readAll(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces `target` with `contents` so that a crash at any moment leaves either
// the old file or the new one: the bytes go to `temporary` (a new file in the
// same directory, mode 0600), are fsynced, and the temporary file is renamed over
// `target`. On failure the temporary file is removed and `target` is untouched.
// Throws std::system_error naming the path.
void replace(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view contents);

}  // namespace vemora::DurableFile
