#pragma once

#include <cstdlib>
#include <filesystem>

namespace vemora::test {

// The project's source tree, for fixtures and the schema files. CTest passes it in
// the environment; a test binary run by hand falls back to the tree it was built from.
inline std::filesystem::path sourceDirectory() {
  const char* fromEnvironment = std::getenv("VEMORA_SOURCE_DIR");
  return fromEnvironment != nullptr ? fromEnvironment : VEMORA_SOURCE_DIR_AT_BUILD;
}

}  // namespace vemora::test
