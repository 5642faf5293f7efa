#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <thread>

#include "Base/Async/Offload.hpp"

namespace vemora {

// A thread's name as the system shows it (ps, top, debuggers, crash reports):
// "vemora-" and the thread's role, at most the 15 bytes the kernel keeps, which
// the compiler checks where the name is written. A thread that a library starts
// from one of ours carries our thread's name until it is given its own (Avahi's
// poll threads take theirs at their first turn).
class ThreadName {
 public:
  consteval ThreadName(const char* name) : name_(name) {
    std::size_t length = 0;
    while (name[length] != '\0') ++length;
    if (length == 0 || length > 15) throw "a thread name holds 1 to 15 bytes";
  }
  const char* c_str() const { return name_; }

 private:
  const char* name_;
};

// Names the calling thread.
void nameThisThread(ThreadName name);

// One thread with an io_context of its own, for a platform library whose
// connection belongs to the thread that made it (an X display, a PulseAudio or
// AT-SPI context, a GLib main context) or for a serial queue of blocking work.
// Everything posted here runs one step at a time, in order.
class PlatformThread {
 public:
  explicit PlatformThread(ThreadName name);
  // Joins the thread.
  ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  bool runningInThisThread() { return context_.get_executor().running_in_this_thread(); }

  // Lets the work already posted finish (with what it posts here in turn), then
  // joins the thread; once it has returned, nothing runs here any more. An owner whose
  // members the work reaches calls it before they go (a member that holds this
  // thread through a pointer cannot wait for the destructor: `unique_ptr::reset`
  // empties the pointer before it destroys what it held). From another thread;
  // more than once is fine.
  void join();

  // Runs the blocking callable `fn` here and resumes the awaiting coroutine on its
  // own executor with the result.
  template <class Fn>
  auto run(Fn fn) {
    return offload(executor(), std::move(fn));
  }

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace vemora
