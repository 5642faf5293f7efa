#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>

#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"

namespace vemora::bench {

// Input that injects nothing, so a benchmark measures only the host's own road.
class NoOpInput final : public InputInjecting {
 public:
  asio::awaitable<void> moveMouse(std::int32_t, std::int32_t) override { co_return; }
  asio::awaitable<void> scroll(std::int32_t, std::int32_t) override { co_return; }
  asio::awaitable<void> mouse(HostMouseButton, HostButtonAction) override { co_return; }
  asio::awaitable<void> key(std::uint32_t, HostKeyAction, HostKeyModifiers) override { co_return; }
  asio::awaitable<void> text(std::string, TaskHandle) override { co_return; }
  asio::awaitable<void> mediaKey(HostMediaAction) override { co_return; }
  asio::awaitable<void> releaseHeldInput() override { co_return; }
};

// Runs `body` (a callable returning asio::awaitable<void>) on an io_context driven
// by the calling thread, the benchmark's own, until everything it started has
// ended; rethrows its failure.
template <class Body>
void runOnThisThread(Body body) {
  asio::io_context io(1);
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vemora::bench
