/*
 * Finds the running program's absolute path by reading the /proc/self/exe link, and the folder
 * holding it. A failed read or a relative target gives no answer, so nothing is resolved from the
 * current folder.
 */
#include "Base/Support/ProgramFolder.hpp"

#include <system_error>

namespace vemora::ProgramFolder {

namespace program_folder_detail {

std::optional<std::filesystem::path> programNamedBy(const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::path named = std::filesystem::read_symlink(link, error);
  // A relative target is refused too, since it would be resolved from the current folder.
  if (error || !named.is_absolute()) return std::nullopt;
  return named;
}

}  // namespace program_folder_detail

std::optional<std::filesystem::path> program() { return program_folder_detail::programNamedBy("/proc/self/exe"); }

std::optional<std::filesystem::path> folder() {
  std::optional<std::filesystem::path> running = program();
  if (!running) return std::nullopt;
  return running->parent_path();
}

}  // namespace vemora::ProgramFolder
