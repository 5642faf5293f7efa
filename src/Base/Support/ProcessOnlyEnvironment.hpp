#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vemora {

// A variable this process sets for its own libraries (Qt's platform, libXcursor's
// search path) that the programs it launches through GIO (GioLaunchContext) get
// back as they were: an application the phone launches gets the desktop's own
// settings, not ours. The now-playing adapter, started with posix_spawn,
// inherits the values this process set; the image decoder gets none of them
// (only the locale variables of this process's environment).
struct InheritedVariable {
  std::string name;
  // What the variable held before this process changed it; none: it was unset.
  std::optional<std::string> value;

  bool operator==(const InheritedVariable&) const = default;
};

// Sets `name` to `value` for this process, remembering what it held before the
// first such call. Call before other threads read the environment.
void setForThisProcessOnly(const std::string& name, const std::string& value);

// Each variable set through setForThisProcessOnly, with the value a started
// program should get back, in the order they were first set.
std::vector<InheritedVariable> variablesToGiveBack();

}  // namespace vemora
