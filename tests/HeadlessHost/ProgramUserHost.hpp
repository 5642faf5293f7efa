#pragma once

// The headless host as the product runs it: as an ordinary user (uid 65534 when
// the suite runs as root), started from where that user reaches it, with a home
// and a state folder of that user's own. Whatever else the host is to read or
// write must be reachable by that user too (see support/UnprivilegedUser.hpp).
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "support/UnprivilegedUser.hpp"

namespace vemora::test {

struct ProgramUserHost {
  // `arguments` follow the host's --state-dir; `environment` changes the host's
  // as HeadlessHostProcess takes it, after HOME has been set to the user's home
  // and XDG_DATA_HOME and XDG_CONFIG_HOME removed, so that both lie in that home.
  explicit ProgramUserHost(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                           std::optional<rlim_t> openFileLimit = std::nullopt)
      : process(programs["vemora-host-headless"].string(), withStateDir(std::move(arguments), stateDir()),
                withHome(std::move(environment), home.path()), openFileLimit, programUser()) {}

  // The folder the host keeps its state in, which it makes itself.
  std::filesystem::path stateDir() const { return state.path() / "state"; }

  const ReachablePrograms programs{withSiblings(VEMORA_HEADLESS_HOST_PATH, {})};
  const ProgramUserFolder home;
  const ProgramUserFolder state;
  HeadlessHostProcess process;

 private:
  static std::vector<std::string> withStateDir(std::vector<std::string> arguments,
                                               const std::filesystem::path& stateDir) {
    arguments.insert(arguments.begin(), "--state-dir=" + stateDir.string());
    return arguments;
  }

  static std::vector<std::string> withHome(std::vector<std::string> environment, const std::filesystem::path& home) {
    environment.insert(environment.begin(), {"HOME=" + home.string(), "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
    return environment;
  }
};

}  // namespace vemora::test
