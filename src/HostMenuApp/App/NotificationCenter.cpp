/*
 * Provides the process-wide center, constructed on the first call.
 */
#include "HostMenuApp/App/NotificationCenter.hpp"

namespace vemora {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

}  // namespace vemora
