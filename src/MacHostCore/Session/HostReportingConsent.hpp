#pragma once

#include <functional>

namespace vemora {

// A snapshot of the phone's reporting consent. `isCurrent` may be called from any
// thread and says whether the consent generation of the snapshot still holds.
struct HostReportingConsent {
  bool usage = false;
  bool diagnostics = false;
  std::function<bool()> isCurrent = [] { return false; };
};

}  // namespace vemora
