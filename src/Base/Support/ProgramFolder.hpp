#pragma once

#include <filesystem>
#include <optional>

// Where the program this process runs lies, found from the kernel's own link to
// it (/proc/self/exe): what is installed beside it (the helper programs, the
// translations) is looked up there. When the link cannot be read (no /proc),
// there is no answer, and what would have been looked up counts as missing:
// never a bare name, which posix_spawn and every file call would resolve from
// the current folder, where anyone may have put a program of that name.
namespace vemora::ProgramFolder {

// The running program's file, an absolute path; none when it cannot be read.
std::optional<std::filesystem::path> program();

// The folder that holds it; none when the program cannot be read.
std::optional<std::filesystem::path> folder();

namespace program_folder_detail {
// The program as `link` names it: none unless it can be read and names an
// absolute path.
std::optional<std::filesystem::path> programNamedBy(const std::filesystem::path& link);
}  // namespace program_folder_detail

}  // namespace vemora::ProgramFolder
