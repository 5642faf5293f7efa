#pragma once

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora::test {

// An in-memory channel: the host's code uses it as its connection and the test
// plays the phone. Thread-safe; its waits resume on the waiting coroutine's own
// executor, and a wait still pending at the end of a test is torn down with its
// io_context, whichever of the two goes first.
class FakeChannel : public HostRuntimeChannel {
  template <class Body>
  auto withLock(Body body) const {
    std::lock_guard guard(mutex_);
    return body();
  }

 public:
  // ---- the host's side

  // Records the envelope as sent; waits while sends are blocked. Fails after
  // close() with operation_aborted, or with the error given to failSends().
  asio::awaitable<void> sendEnvelope(Vemora_V1_Envelope envelope) override {
    withLock([&] { ++sendAttempts_; });
    auto attempt = [this, &envelope]() -> std::optional<bool> {
      if (closed_) throw closedError();
      if (sendFailure_) std::rethrow_exception(sendFailure_);
      if (sendsBlocked_) return std::nullopt;
      sent_.push_back(std::move(envelope));
      return true;
    };
    co_await retryUntil<bool>(attempt);
  }

  // The pushed envelopes in order, then the stream's failure for every later
  // call; waits while neither is there. Fails after close() with operation_aborted.
  asio::awaitable<Vemora_V1_Envelope> receiveEnvelope() override {
    auto attempt = [this]() -> std::optional<Vemora_V1_Envelope> {
      if (closed_) throw closedError();
      if (!incoming_.empty()) {
        Vemora_V1_Envelope next = std::move(incoming_.front());
        incoming_.pop_front();
        return next;
      }
      if (receiveFailure_) std::rethrow_exception(receiveFailure_);
      return std::nullopt;
    };
    co_return co_await retryUntil<Vemora_V1_Envelope>(attempt);
  }

  // Once the phone's first TLS record has come (heardAt) or it has pushed an
  // envelope, until closed.
  bool hasSentAnything() const override {
    return withLock([&] { return spoke_ && !closed_; });
  }

  // Its making, then the last time the phone was heard.
  std::chrono::steady_clock::time_point waitingSince() const override {
    return withLock([&] { return waitingSince_; });
  }

  void close() override {
    withLock([&] {
      closed_ = true;
      ++closeCount_;
    });
    wakeAll();
  }

  // ---- the test's side

  void pushEnvelope(Vemora_V1_Envelope envelope) {
    withLock([&] {
      incoming_.push_back(std::move(envelope));
      spoke_ = true;
      waitingSince_ = std::chrono::steady_clock::now();
    });
    wakeAll();
  }

  // The phone's first TLS record came at `time`, or its last bytes did: no
  // earlier than it last came, or than the connection came (silentSince).
  void heardAt(std::chrono::steady_clock::time_point time) {
    withLock([&] {
      spoke_ = true;
      waitingSince_ = time;
    });
  }

  // The connection came at `time` and the phone has sent nothing since.
  void silentSince(std::chrono::steady_clock::time_point time) {
    withLock([&] { waitingSince_ = time; });
  }

  // After the envelopes pushed so far, every receive fails with `error`.
  void failReceives(std::exception_ptr error) {
    withLock([&] { receiveFailure_ = std::move(error); });
    wakeAll();
  }

  // The phone closed its side: receives end as the framed channel ends them.
  void endStream() { failReceives(std::make_exception_ptr(HostError::transportUnavailable("TCP connection closed."))); }

  // Every later send fails with `error`; nullptr lets sends succeed again.
  void failSends(std::exception_ptr error) {
    withLock([&] { sendFailure_ = std::move(error); });
    wakeAll();
  }

  // Sends wait, neither recorded nor failed, until released, failed or closed:
  // a transport that has stopped taking data.
  void blockSends() {
    withLock([&] { sendsBlocked_ = true; });
  }
  void releaseSends() {
    withLock([&] { sendsBlocked_ = false; });
    wakeAll();
  }

  // The next sent envelope not yet taken by this call; waits for it. Throws
  // std::runtime_error once the channel is closed and nothing is left to take.
  asio::awaitable<Vemora_V1_Envelope> nextSent() {
    auto attempt = [this]() -> std::optional<Vemora_V1_Envelope> {
      if (taken_ < sent_.size()) return sent_[taken_++];
      if (closed_) throw std::runtime_error("The channel closed with no further envelope sent.");
      return std::nullopt;
    };
    co_return co_await retryUntil<Vemora_V1_Envelope>(attempt);
  }

  asio::awaitable<void> waitUntilClosed() {
    auto attempt = [this]() -> std::optional<bool> { return closed_ ? std::optional<bool>(true) : std::nullopt; };
    co_await retryUntil<bool>(attempt);
  }

  std::vector<Vemora_V1_Envelope> sentEnvelopes() const {
    return withLock([&] { return sent_; });
  }
  // Sends started, including those that failed or are still waiting.
  std::size_t sendAttempts() const {
    return withLock([&] { return sendAttempts_; });
  }
  bool isClosed() const {
    return withLock([&] { return closed_; });
  }
  // Calls to close(), the repeated ones included.
  int closeCount() const {
    return withLock([&] { return closeCount_; });
  }

 private:
  // Asio 1.22 cannot instantiate a channel of plain void(error_code), hence the bool.
  using Wake = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  static asio::system_error closedError() { return asio::system_error(asio::error::operation_aborted); }

  // Runs `attempt` under the mutex until it gives a value or throws, waiting for
  // a change of state in between. Each waiter has a wake channel of its own with
  // room for one signal, so a change that comes before the wait is not lost. Only
  // the waiting coroutine owns its wake channel: the list holds it weakly, so the
  // channel never outlives the io_context whose service it belongs to.
  template <class T, class Attempt>
  asio::awaitable<T> retryUntil(Attempt attempt) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto wake = std::make_shared<Wake>(executor, 1);
      std::optional<T> result = withLock([&] {
        std::optional<T> value = attempt();
        if (!value) waiters_.push_back(wake);
        return value;
      });
      if (result) {
        wakeAll();
        co_return std::move(*result);
      }
      co_await wake->async_receive(asio::use_awaitable);
    }
  }

  void wakeAll() {
    std::vector<std::weak_ptr<Wake>> woken;
    withLock([&] { woken.swap(waiters_); });
    for (auto& weakWake : woken) {
      if (auto wake = weakWake.lock()) wake->try_send(asio::error_code{}, true);
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Wake>> waiters_;
  std::deque<Vemora_V1_Envelope> incoming_;
  std::exception_ptr receiveFailure_;
  std::vector<Vemora_V1_Envelope> sent_;
  std::size_t taken_ = 0;
  std::size_t sendAttempts_ = 0;
  std::exception_ptr sendFailure_;
  bool sendsBlocked_ = false;
  bool spoke_ = false;
  std::chrono::steady_clock::time_point waitingSince_ = std::chrono::steady_clock::now();
  bool closed_ = false;
  int closeCount_ = 0;
};

}  // namespace vemora::test
