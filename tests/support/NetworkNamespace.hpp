#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/RunCommand.hpp"

namespace vemora::test {

// The words that run a browser in a network namespace of its own, with loopback
// alone, or nothing where this user cannot make one. Root makes one directly;
// another user makes one inside a user namespace of their own where the system
// allows it, keeping their own user id there, so that the browser reaches their
// display and buses as outside (root's files show as another user's there,
// which a browser does not mind).
inline const std::optional<std::vector<std::string>>& networkNamespacePrefix() {
  static const std::optional<std::vector<std::string>> prefix = []() -> std::optional<std::vector<std::string>> {
    const std::vector<std::vector<std::string>> ways = {
        {"/usr/bin/unshare", "--net", "--"},
        {"/usr/bin/unshare", "--user", "--map-current-user", "--net", "--"},
    };
    for (const std::vector<std::string>& way : ways) {
      std::string command;
      for (const std::string& word : way) command += word + " ";
      if (runCommand(command + "/bin/true 2>/dev/null").exitStatus == 0) return way;
    }
    return std::nullopt;
  }();
  return prefix;
}

// Why this user cannot make a network namespace where the machine's files keep
// their owners, as root makes one, or nothing when they can.
inline std::optional<std::string> missingRootNetworkNamespace() {
  if (runCommand("/usr/bin/unshare --net -- /bin/true 2>/dev/null").exitStatus == 0) return std::nullopt;
  return "needs a network namespace where the machine's files keep their owners, which `unshare --net` makes only "
         "for root here";
}

// Why this user cannot give a program a network namespace of its own, or nothing
// when they can.
inline std::optional<std::string> missingNetworkNamespace() {
  if (networkNamespacePrefix()) return std::nullopt;
  return "needs a network namespace of its own, which `unshare --net` makes only for root here and no user "
         "namespace is open to this user";
}

// `command` run in a network namespace of its own. Where none can be made it
// fails to start rather than run with the machine's network (its test has
// skipped first).
inline std::vector<std::string> inNetworkNamespace(std::vector<std::string> command) {
  const std::vector<std::string> prefix =
      networkNamespacePrefix().value_or(std::vector<std::string>{"/usr/bin/unshare", "--net", "--"});
  command.insert(command.begin(), prefix.begin(), prefix.end());
  return command;
}

}  // namespace vemora::test
