/*
 * Supplies what MainPost.hpp declares: the one process-wide recursive lock that every GUI-thread
 * job passes, and the checks for the application object's thread.
 */
#include "MainActor/MainPost.hpp"

#include <QCoreApplication>
#include <QThread>

namespace vemora::detail {

std::recursive_mutex& mainPostLock() {
  static std::recursive_mutex lock;
  return lock;
}

QObject* mainApplication() { return QCoreApplication::instance(); }

bool runningOnMainThread() {
  QObject* application = mainApplication();
  return application != nullptr && application->thread() == QThread::currentThread();
}

}  // namespace vemora::detail
