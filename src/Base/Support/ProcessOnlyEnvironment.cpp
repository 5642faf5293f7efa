/*
 * Records, under one mutex, the value each variable held before its first change by
 * setForThisProcessOnly, then sets it; variablesToGiveBack returns a copy of that record in
 * first-set order.
 */
#include "Base/Support/ProcessOnlyEnvironment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Base/Async/WithLock.hpp"

namespace vemora {
namespace {

std::mutex mutex;
std::vector<InheritedVariable> givenBack;

}  // namespace

void setForThisProcessOnly(const std::string& name, const std::string& value) {
  withLock(mutex, [&] {
    // Only a name's first call records its prior value, so a later call still gives back the
    // original value, never one this process set.
    const bool known = std::any_of(givenBack.begin(), givenBack.end(),
                                   [&](const InheritedVariable& variable) { return variable.name == name; });
    if (!known) {
      const char* before = std::getenv(name.c_str());
      givenBack.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  });
}

std::vector<InheritedVariable> variablesToGiveBack() {
  return withLock(mutex, [] { return givenBack; });
}

}  // namespace vemora
