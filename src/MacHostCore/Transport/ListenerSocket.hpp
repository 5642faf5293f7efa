#pragma once

#include <asio/async_result.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

// A listening socket used by its loop on the io threads and closed by stop() on
// any other thread. An asio socket object is not safe for concurrent calls, so
// starting an operation and closing both happen under one mutex. Completions are
// always delivered through the executor, never inside the call that starts the
// operation, so no completion runs with the mutex held. After close(), pending
// operations end with operation_aborted and new ones with bad_descriptor.
template <class Socket>
class ListenerSocket : public std::enable_shared_from_this<ListenerSocket<Socket>> {
 public:
  explicit ListenerSocket(Socket socket) : socket_(std::move(socket)) {}

  // Starts `start(socket, handler)` and waits for its completion; the error goes
  // to `error`, the other result is returned. Signature is the completion's.
  template <class Signature, class Start>
  auto run(Start start, asio::error_code& error) {
    auto initiation = [self = this->shared_from_this(), start = std::move(start)](auto handler) mutable {
      // The completion may run on another thread, and end the waiting coroutine
      // and this initiation with it, before the mutex is unlocked here; this
      // owner on the stack keeps the socket and its mutex alive until then.
      std::shared_ptr<ListenerSocket> owner = self;
      withLock(owner->mutex_, [&] { start(owner->socket_, std::move(handler)); });
    };
    auto token = asio::redirect_error(asio::use_awaitable, error);
    return asio::async_initiate<decltype(token), Signature>(std::move(initiation), token);
  }

  // What `use(socket)` gives, done at once under the mutex.
  template <class Use>
  auto use(Use use) {
    return withLock(mutex_, [&] { return use(socket_); });
  }

  void close() {
    withLock(mutex_, [&] {
      asio::error_code ignored;
      socket_.close(ignored);
    });
  }

 private:
  std::mutex mutex_;
  Socket socket_;
};

// A loop's operation failed because its listener was closed, not by accident.
inline bool isListenerClosed(const asio::error_code& error) {
  return error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
}

}  // namespace vemora
