#include "Base/Async/WakeSlot.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <functional>

#include "Base/Async/AsyncMutex.hpp"
#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/OneShot.hpp"
#include "Base/Async/SleepFor.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> waitForAnEventThatNeverComes() {
  OneShot<void> never;
  co_await never.wait();
}

asio::awaitable<void> waitLongForAResult() {
  OneShot<int> never;
  co_await never.waitFor(1h);
}

asio::awaitable<void> readAQuietStream() {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  co_await stream.next();
}

asio::awaitable<void> sleepAnHour() { co_await sleepFor(1h, {}); }

asio::awaitable<void> lockAHeldMutex() {
  AsyncMutex mutex;
  AsyncMutex::Guard held = co_await mutex.lock();
  co_await mutex.lock();
}

// `alive` lives in the frame of the parked coroutine, so it is released exactly
// when that frame is destroyed.
asio::awaitable<void> parkHolding([[maybe_unused]] std::shared_ptr<int> alive,
                                  std::function<asio::awaitable<void>()> wait) {
  co_await wait();
}

// Stopping and destroying an io_context destroys every coroutine parked in one of
// our waits, as it does one parked on a timer or a socket: a wait held outside the
// context would keep the frame, and all it owns, for ever (LeakSanitizer reports it).
TEST(WakeSlot, ADestroyedContextDestroysTheCoroutinesParkedInItsWaits) {
  const std::vector<std::pair<std::string, std::function<asio::awaitable<void>()>>> waits = {
      {"one-shot", waitForAnEventThatNeverComes},
      {"one-shot with a timeout", waitLongForAResult},
      {"stream", readAQuietStream},
      {"sleep", sleepAnHour},
      {"async mutex", lockAHeldMutex},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> frame = alive;
    {
      asio::io_context io;
      asio::co_spawn(io, parkHolding(std::move(alive), wait), asio::detached);
      io.poll();
      ASSERT_FALSE(frame.expired()) << "the coroutine should be parked";
      io.stop();
    }
    EXPECT_TRUE(frame.expired());
  }
}

}  // namespace
}  // namespace vemora
