#include "MacHostCore/Runtime/PendingHandshakes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/FakeChannel.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

bool closesWithin(const std::shared_ptr<test::FakeChannel>& channel, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!channel->isClosed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return channel->isClosed();
}

// One thread runs the timers' expiries in the order they were started, so once
// the later handshake has been closed the finished one's timeout has come and gone.
TEST(PendingHandshakes, AHandshakeThatTakesTooLongIsClosedAndAFinishedOneIsNot) {
  test::IoThreadPool pool(1);
  auto pending = PendingHandshakes::make(pool.executor(), 100ms, 16);
  auto finished = std::make_shared<test::FakeChannel>();
  auto slow = std::make_shared<test::FakeChannel>();
  pending->remove(pending->add(finished));
  pending->add(slow);

  EXPECT_TRUE(closesWithin(slow, 5s));
  EXPECT_FALSE(finished->isClosed());
  EXPECT_EQ(pending->count(), 0u);
}

TEST(PendingHandshakes, BeyondTheLimitTheOldestIsClosed) {
  test::IoThreadPool pool(2);
  auto pending = PendingHandshakes::make(pool.executor(), 1h, 2);
  std::vector<std::shared_ptr<test::FakeChannel>> channels;
  for (int i = 0; i < 3; ++i) {
    channels.push_back(std::make_shared<test::FakeChannel>());
    pending->add(channels.back());
  }
  EXPECT_TRUE(channels[0]->isClosed());
  EXPECT_FALSE(channels[1]->isClosed());
  EXPECT_FALSE(channels[2]->isClosed());
  EXPECT_EQ(pending->count(), 2u);

  pending->closeAll();
  EXPECT_TRUE(channels[1]->isClosed());
  EXPECT_TRUE(channels[2]->isClosed());
  EXPECT_EQ(pending->count(), 0u);
}

}  // namespace
}  // namespace vemora
