#include "MacHostCore/Transport/StrangerLimit.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// A slot is freed by its first release, whoever holds it (the channel when its
// socket closes, the runtime when the phone is admitted), or by the last holder
// letting go; a second release frees nothing more. A take beyond the capacity
// waits until one is freed, and a close ends that wait with none.
TEST(StrangerLimit, TakesWaitBeyondTheCapacityUntilASlotIsFreedOnceOrTheLimitCloses) {
  test::IoThreadPool pool(2);
  auto limit = StrangerLimit::make(2);
  auto take = [limit]() -> asio::awaitable<std::shared_ptr<StrangerLimit::Slot>> { return limit->take(); };
  std::shared_ptr<StrangerLimit::Slot> first = pool.run(take);
  std::shared_ptr<StrangerLimit::Slot> second = pool.run(take);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(limit->taken(), 2u);

  std::atomic<int> granted{0};
  std::shared_ptr<StrangerLimit::Slot> third;
  auto waitForThird = [&, limit](TaskHandle) -> asio::awaitable<void> {
    third = co_await limit->take();
    ++granted;
  };
  TaskHandle waiting = spawnTask(pool.executor(), waitForThird);
  // Whatever the pool had to run has run: the take still waits.
  pool.run([]() -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(granted, 0);

  // The channel's release and the runtime's of the same slot free one place.
  std::shared_ptr<StrangerLimit::Slot> channelsCopy = first;
  channelsCopy->release();
  first->release();
  pool.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await waiting.finished().waitFor(10s)); });
  EXPECT_EQ(granted, 1);
  ASSERT_TRUE(third);
  EXPECT_EQ(limit->taken(), 2u);

  // Let go by its last holder, unreleased.
  second.reset();
  EXPECT_EQ(limit->taken(), 1u);
  std::shared_ptr<StrangerLimit::Slot> fourth = pool.run(take);
  ASSERT_TRUE(fourth);

  std::atomic<bool> endedWithNone{false};
  auto waitForFifth = [&, limit](TaskHandle) -> asio::awaitable<void> {
    std::shared_ptr<StrangerLimit::Slot> fifth = co_await limit->take();
    endedWithNone = fifth == nullptr;
  };
  TaskHandle closed = spawnTask(pool.executor(), waitForFifth);
  limit->close();
  pool.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await closed.finished().waitFor(10s)); });
  EXPECT_TRUE(endedWithNone);
  EXPECT_EQ(pool.run(take), nullptr);
}

// Strangers' handshakes take turns by address, IPv4 (also seen mapped through
// the dual-stack listener) as IPv6: two devices of one IPv6 network, which share
// its /64, are two sources.
TEST(StrangerLimit, ASourceIsOneAddress) {
  struct Case {
    const char* address;
    const char* source;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"},
      {"2001:db8:1:2::1", "2001:db8:1:2::1"},
      {"::1", "::1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrangerLimit::sourceOf(asio::ip::make_address(c.address)), c.source) << c.address;
  }
}

}  // namespace
}  // namespace vemora
