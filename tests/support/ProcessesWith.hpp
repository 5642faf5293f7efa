#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vemora::test {

// The processes whose environment holds `variable` ("NAME=value"): what a
// program started, wherever it was reparented to, when the variable is one only
// that program was given.
inline std::vector<pid_t> processesWith(const std::string& variable) {
  std::vector<pid_t> found;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "environ");
    for (std::string held; std::getline(file, held, '\0');) {
      if (held == variable) {
        found.push_back(static_cast<pid_t>(std::stol(id)));
        break;
      }
    }
  }
  return found;
}

}  // namespace vemora::test
