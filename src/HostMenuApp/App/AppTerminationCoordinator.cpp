#include "HostMenuApp/App/AppTerminationCoordinator.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <mutex>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

// Lets one waiter wait for the first of several signals, which may come from any
// thread and any number of times; a signal that comes before the wait is kept.
class OneShotAppTerminationCompletion {
 public:
  class Awaiter {
   public:
    explicit Awaiter(OneShotAppTerminationCompletion& completion) : completion_(completion) {}
    bool await_ready() const noexcept { return false; }
    // False, resuming at once, when a signal came first.
    bool await_suspend(std::coroutine_handle<> waiter) {
      return withLock(completion_.lock_, [&] {
        if (completion_.didResume_) return false;
        completion_.continuation_ = waiter;
        return true;
      });
    }
    void await_resume() const noexcept {}

   private:
    OneShotAppTerminationCompletion& completion_;
  };

  // The waiter goes on on the GUI thread, whatever thread signals.
  void resume() {
    std::coroutine_handle<> waiter = withLock(lock_, [&] {
      // Only the first signal resumes the waiter.
      if (didResume_) return std::coroutine_handle<>{};
      didResume_ = true;
      return std::exchange(continuation_, nullptr);
    });
    if (waiter) detail::resumeOnMain(waiter);
  }

  Awaiter wait() { return Awaiter(*this); }

 private:
  std::mutex lock_;
  std::coroutine_handle<> continuation_;
  bool didResume_ = false;
};

MainTask awaitGracefulStop(AppTerminationCoordinator::GracefulStop gracefulStop,
                           std::shared_ptr<OneShotAppTerminationCompletion> completion) {
  co_await gracefulStop();
  completion->resume();
}

}  // namespace

TerminateReply AppTerminationCoordinator::applicationShouldTerminate(TerminatingApplication& application) {
  if (terminationRequested_) return TerminateReply::terminateLater;
  terminationRequested_ = true;
  runTermination(QPointer<AppTerminationCoordinator>(this), QPointer<TerminatingApplication>(&application));
  return TerminateReply::terminateLater;
}

MainTask AppTerminationCoordinator::runTermination(QPointer<AppTerminationCoordinator> coordinator,
                                                   QPointer<TerminatingApplication> application) {
  if (coordinator) co_await runGracefulStopWithTimeout(coordinator->gracefulStop_);
  if (application) application->replyToApplicationShouldTerminate(true);
}

MainAsync<void> AppTerminationCoordinator::runGracefulStopWithTimeout(GracefulStop gracefulStop) {
  if (!gracefulStop) co_return;
  auto completion = std::make_shared<OneShotAppTerminationCompletion>();
  awaitGracefulStop(std::move(gracefulStop), completion);
  // A timer of the application object: it goes with the application.
  QTimer::singleShot(gracefulStopBound, Qt::PreciseTimer, QCoreApplication::instance(),
                     [completion] { completion->resume(); });
  co_await completion->wait();
}

}  // namespace vemora
