#include "MainActor/MainTask.hpp"

#include <exception>
#include <utility>

#include "Base/Async/TaskHandle.hpp"
#include "MainActor/MainPost.hpp"

namespace vemora {

namespace detail {
namespace {

// Owns a suspended coroutine until the GUI thread resumes it; destroys it when it
// is dropped unrun.
class Resumption {
 public:
  explicit Resumption(std::coroutine_handle<> coroutine) : coroutine_(coroutine) {}
  Resumption(Resumption&& other) noexcept : coroutine_(std::exchange(other.coroutine_, nullptr)) {}
  Resumption& operator=(Resumption&&) = delete;
  ~Resumption() {
    if (coroutine_) coroutine_.destroy();
  }

  void operator()() { std::exchange(coroutine_, nullptr).resume(); }

 private:
  std::coroutine_handle<> coroutine_;
};

}  // namespace

void resumeOnMain(std::coroutine_handle<> coroutine) { postToMain(mainApplication(), Resumption(coroutine)); }

}  // namespace detail

void MainTask::promise_type::unhandled_exception() const noexcept {
  // Reported as any other task's escaped error is; nobody waits for this one.
  detail::finishTask(TaskHandle(), std::current_exception());
}

}  // namespace vemora
