#pragma once

#include <optional>
#include <string>

#include "support/RunCommand.hpp"

namespace vemora::test {

// Why this user cannot give a program a network namespace of its own (the
// browsers and the application on the host's fixed ports run in one, with
// loopback alone), or nothing when they can: unshare makes one only for root
// where unprivileged user namespaces are off.
inline std::optional<std::string> missingNetworkNamespace() {
  if (runCommand("/usr/bin/unshare --net -- /bin/true 2>/dev/null").exitStatus == 0) return std::nullopt;
  return "needs a network namespace of its own, which `unshare --net` makes only for root here";
}

}  // namespace vemora::test
