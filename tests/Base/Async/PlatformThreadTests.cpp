#include "Base/Async/PlatformThread.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace vemora {
namespace {

// An owner joins its thread before the members the work reaches go: once
// join() has returned, the work posted has run, with the work it posted there
// in turn, and nothing runs there any more; the destructor then has nothing
// left to wait for.
TEST(PlatformThread, JoinReturnsOnceThePostedWorkAndWhatItPostsHaveRun) {
  std::vector<int> ran;  // touched on the thread until join() returns
  PlatformThread thread("vemora-test");
  asio::post(thread.executor(), [&] {
    // Still under way when join() is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran.push_back(1);
    asio::post(thread.executor(), [&] { ran.push_back(2); });
  });
  thread.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  asio::post(thread.executor(), [&] { ran.push_back(3); });
  thread.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace vemora
