/*
 * Names each activation stage for the event log from a table indexed by the enumerator's value, so
 * its entries follow the enum's declared order.
 */
#include "MacHostPlatform/Apps/MacAppCatalogWorkspace.hpp"

namespace vemora {

std::string_view caseName(MacAppActivationStage stage) {
  static constexpr std::string_view names[] = {"alreadyFocused", "yielded", "direct",
                                               "openFallback",   "failed",  "notFound"};
  return names[static_cast<std::size_t>(stage)];
}

}  // namespace vemora
