#pragma once

// The test's main thread as the GUI thread: an application object for one test, and
// a loop that runs Qt's events there until a result has arrived.
#include <QCoreApplication>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace vemora::test {

// A new QCoreApplication; Qt allows one at a time, so each test makes its own.
inline std::unique_ptr<QCoreApplication> makeApplication() {
  static int argc = 1;
  static char name[] = "vemora-tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs the GUI thread's events until `future` is ready and returns its result;
// throws when it is not ready within `timeout`.
template <class T>
T runEventsUntil(std::future<T>& future, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no result within the time allowed");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return future.get();
}

}  // namespace vemora::test
