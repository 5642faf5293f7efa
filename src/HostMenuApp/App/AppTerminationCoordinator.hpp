#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include "MainActor/MainAsync.hpp"
#include "MainActor/MainTask.hpp"

namespace vemora {

// The answer to a request to end the application.
enum class TerminateReply {
  // End now.
  terminateNow,
  // Not yet: the application ends once replyToApplicationShouldTerminate(true) is called.
  terminateLater,
};

// The application object as the ordered quit sees it: it defers its end while the
// host stops, and ends once the quit confirms it.
class TerminatingApplication : public QObject {
 public:
  using QObject::QObject;

  // Confirms (true) a termination that was answered with terminateLater.
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
};

// Makes quitting orderly: the host is stopped gracefully, and the application is
// allowed to end when that stop has ended or a second has passed, whichever comes
// first. However many requests arrive, one stop runs and one reply is given.
// Used on the GUI thread.
class AppTerminationCoordinator : public QObject {
  Q_OBJECT

 public:
  using GracefulStop = std::function<MainAsync<void>()>;

  // How long the quit waits for the graceful stop.
  static constexpr std::chrono::milliseconds gracefulStopBound{1000};

  using QObject::QObject;

  // Replaced every time a window's content is shown.
  void setGracefulStop(GracefulStop gracefulStop) { gracefulStop_ = std::move(gracefulStop); }

  // Always terminateLater. The first request starts the quit, which holds this
  // coordinator and `application` weakly and confirms the termination to
  // `application` when it ends; later requests do nothing.
  TerminateReply applicationShouldTerminate(TerminatingApplication& application);

  bool isTerminating() const { return terminationRequested_; }

 private:
  // The quit: the graceful stop, then the confirmation.
  static MainTask runTermination(QPointer<AppTerminationCoordinator> coordinator,
                                 QPointer<TerminatingApplication> application);
  // Awaits `gracefulStop` for at most the bound; returns at once without one.
  // Neither wait is cut short: the slower one goes on until it ends or the
  // application does.
  static MainAsync<void> runGracefulStopWithTimeout(GracefulStop gracefulStop);

  GracefulStop gracefulStop_;
  // Set by the first request and never cleared: one quit per process.
  bool terminationRequested_ = false;
};

}  // namespace vemora
