/*
 * Starts a named thread running its own io_context, kept alive by a work guard until join releases
 * it.
 */
#include "Base/Async/PlatformThread.hpp"

#include <pthread.h>

namespace vemora {

void nameThisThread(ThreadName name) { pthread_setname_np(pthread_self(), name.c_str()); }

PlatformThread::PlatformThread(ThreadName name) : work_(asio::make_work_guard(context_)) {
  thread_ = std::thread([this, name] {
    nameThisThread(name);
    context_.run();
  });
}

PlatformThread::~PlatformThread() { join(); }

void PlatformThread::join() {
  // Releasing the guard lets run() return once queued work drains.
  work_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vemora
