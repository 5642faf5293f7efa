#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

namespace vemora::test {

// Runs the GUI thread's event loop until `condition` holds or `timeout` passes;
// whether it holds.
template <class Condition>
bool processEventsUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs the event loop for `duration`: what is queued or due meanwhile runs.
inline void processEventsFor(std::chrono::milliseconds duration) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace vemora::test
