#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/HangWatchdog.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

// Made and ended over and over, each time with a list's icons drawn just before
// the end, which comes at another moment of the threads' start in each round
// (their decoders started ahead take tens of milliseconds): the work still
// under way on the threads then (a decoder's start, the idle end that each
// drawing sets on the first thread) finds everything it reaches, and the end
// waits for no idle end.
TEST(IconRenderThreads, EndWhileTheirWorkIsUnderWayManyTimesInARow) {
  test::HangWatchdog watchdog("making and ending the icon threads", std::chrono::seconds(120));
  test::IoThreadPool pool(2);
  IconRenderThreads::Render draw = [](std::stop_token) -> std::optional<Bytes> {
    // Long enough for the icons of a list to keep every thread busy at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Bytes{0x89, 'P', 'N', 'G'};
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto threads = std::make_unique<IconRenderThreads>(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10 * 5));
    std::vector<std::future<std::optional<Bytes>>> icons;
    for (int icon = 0; icon < 8; ++icon) {
      icons.push_back(asio::co_spawn(pool.executor(), threads->run(draw, IconDemand{}), asio::use_future));
    }
    for (auto& icon : icons) EXPECT_TRUE(icon.get());

    auto begun = std::chrono::steady_clock::now();
    threads.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, IconRenderThreads::idleTime)
        << "the end waited for an idle end";
  }
}

}  // namespace
}  // namespace vemora
