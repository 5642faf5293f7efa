/*
 * Handles the application's activation and its requests to end: activation posts a notification,
 * and ending is deferred to the attached coordinator while that coordinator still exists.
 */
#include "HostMenuApp/App/AppDelegate.hpp"

#include "HostMenuApp/App/NotificationCenter.hpp"

namespace vemora {

void AppDelegate::applicationDidBecomeActive() {
  NotificationCenter::defaultCenter().post(NotificationCenter::vemoraAppBecameActive);
}

TerminateReply AppDelegate::applicationShouldTerminate(TerminatingApplication& application) {
  AppTerminationCoordinator* coordinator = terminationCoordinator_;
  if (coordinator == nullptr) return TerminateReply::terminateNow;
  coordinator->applicationShouldTerminate(application);
  return TerminateReply::terminateLater;
}

}  // namespace vemora
