#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/TaskHandle.hpp"

namespace vemora::test {

// What every recording fake shares, safe from any thread: the calls made, in
// order, as text ("mouse(left,click)"); failures scripted per operation; and a
// gate that holds calls (after recording them) until the test releases them.
class CallRecorder {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits on the test's thread until at least `count` calls have been made.
  bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  // The next call of `operation` (the call's name before its parenthesis) throws
  // `error`; several scripted failures are used up in order.
  template <class Error>
  void failNext(const std::string& operation, Error error) {
    std::lock_guard lock(mutex_);
    failures_[operation].push_back(std::make_exception_ptr(std::move(error)));
  }

  // Calls made from now on wait, after being recorded, until releaseCalls().
  void holdCalls() {
    std::lock_guard lock(mutex_);
    if (!held_) gate_ = OneShot<void>();
    held_ = true;
  }
  void releaseCalls() {
    std::lock_guard lock(mutex_);
    held_ = false;
    gate_.set();
  }

  // The task handed with the latest call that took one (a delay's or a text's),
  // so that a test can see whether it was cancelled.
  TaskHandle lastTask() const {
    std::lock_guard lock(mutex_);
    return lastTask_;
  }

  // Records a call that does not suspend; throws its scripted failure.
  void record(std::string call) {
    if (auto failure = note(std::move(call)).second) std::rethrow_exception(failure);
  }

 protected:
  // Records a call that suspends: waits at the gate, then throws its scripted failure.
  asio::awaitable<void> enter(std::string call) {
    auto [gate, failure] = note(std::move(call));
    if (gate) co_await gate->wait();
    if (failure) std::rethrow_exception(failure);
  }
  // The same for a call handed the task it runs for. A held call ignores the
  // task's cancellation, as a service that cannot be cut short does.
  asio::awaitable<void> enter(std::string call, TaskHandle task) {
    {
      std::lock_guard lock(mutex_);
      lastTask_ = std::move(task);
    }
    return enter(std::move(call));
  }

 private:
  std::pair<std::optional<OneShot<void>>, std::exception_ptr> note(std::string call) {
    std::lock_guard lock(mutex_);
    std::exception_ptr failure;
    auto scripted = failures_.find(call.substr(0, call.find('(')));
    if (scripted != failures_.end() && !scripted->second.empty()) {
      failure = scripted->second.front();
      scripted->second.pop_front();
    }
    calls_.push_back(std::move(call));
    changed_.notify_all();
    return {held_ ? std::optional(gate_) : std::nullopt, failure};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::map<std::string, std::deque<std::exception_ptr>> failures_;
  bool held_ = false;
  OneShot<void> gate_;
  TaskHandle lastTask_;
};

inline std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace vemora::test
