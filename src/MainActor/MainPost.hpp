#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora::detail {

// Qt's event queue orders a post before its delivery with locks ThreadSanitizer
// cannot see, so every job handed to the GUI thread also passes this lock: posted
// while it is held, and taken again where the job runs or is destroyed unrun.
// Recursive, because Qt destroys a job it refuses inside the post itself.
std::recursive_mutex& mainPostLock();

template <class Job>
class MainPost {
 public:
  explicit MainPost(Job job) : job_(std::move(job)) {}
  MainPost(MainPost&& other) noexcept : job_(std::move(other.job_)) {}
  MainPost& operator=(MainPost&&) = delete;
  // Both pass the lock, taking and releasing it, before the job is destroyed or run.
  ~MainPost() {
    withLock(mainPostLock(), [] {});
  }

  void operator()() {
    withLock(mainPostLock(), [] {});
    job_();
  }

 private:
  Job job_;
};

// The application object, which lives on the GUI thread; null without one. It must
// outlive every call made while it exists.
QObject* mainApplication();

// Whether the calling thread is the application object's thread.
bool runningOnMainThread();

// Queues `job` (a callable whose destructor tells whether it ran) to run on the
// thread of `context`. A job that never runs is destroyed unrun: at once when
// `context` is null, otherwise whenever Qt drops the event (the context deleted, the
// thread's pending events discarded with the application object).
template <class Job>
void postToMain(QObject* context, Job job) {
  withLock(mainPostLock(), [&] {
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, MainPost<Job>(std::move(job)), Qt::QueuedConnection);
  });
}

}  // namespace vemora::detail
