/*
 * Runs an asio context on its own named thread, which a work guard keeps running until destruction
 * releases it and joins.
 */
#include "MacHostCore/Async/PlatformThread.hpp"

#include <pthread.h>

namespace vemora {

PlatformThread::PlatformThread(const std::string& name) : work_(asio::make_work_guard(context_)) {
  // Linux takes thread names of at most 15 characters.
  thread_ = std::thread([this, threadName = name.substr(0, 15)] {
    pthread_setname_np(pthread_self(), threadName.c_str());
    context_.run();
  });
}

PlatformThread::~PlatformThread() {
  work_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vemora
