#pragma once

#include <QObject>
#include <QPointer>

#include "HostMenuApp/App/AppTerminationCoordinator.hpp"

namespace vemora {

// What the application does when it becomes active and when it is asked to end.
// Used on the GUI thread.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Attached once a window's content has been shown; held weakly.
  void setTerminationCoordinator(AppTerminationCoordinator* coordinator) { terminationCoordinator_ = coordinator; }
  AppTerminationCoordinator* terminationCoordinator() const { return terminationCoordinator_; }

  // Posts the activation notification, once per activation.
  void applicationDidBecomeActive();

  // Before any window content was shown there is no coordinator: the application
  // ends at once without stopping the host. Otherwise the coordinator runs the
  // ordered quit and the end is deferred until it confirms.
  TerminateReply applicationShouldTerminate(TerminatingApplication& application);

 private:
  QPointer<AppTerminationCoordinator> terminationCoordinator_;
};

}  // namespace vemora
