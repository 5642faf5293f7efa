#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/signal_set.hpp>
#include <memory>

namespace vemora {

// SIGINT, SIGTERM and SIGHUP as requests to quit the application. They are
// caught from construction on, so that one arriving while the application starts
// is kept, and passed on once forwarding starts: each asks the application object
// to quit, which decides what that means. The signal set belongs to the core
// executor: it is waited on and ended there.
class QuitSignals {
 public:
  explicit QuitSignals(asio::any_io_executor core);
  // Stops catching the signals on the core executor, and waits for that.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Once the application object exists.
  void forwardToApplication();

 private:
  // On the core executor.
  void forwardNext();

  const asio::any_io_executor core_;
  std::unique_ptr<asio::signal_set> signals_;
};

}  // namespace vemora
