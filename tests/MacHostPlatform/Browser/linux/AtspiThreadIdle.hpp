#pragma once

#include <asio/post.hpp>
#include <future>

#include "MacHostPlatform/Browser/linux/AtspiElementTree.hpp"

namespace vemora::test::browser {

// Returns once the AT-SPI thread has run everything posted to it so far, the tail
// of a finished request included. That thread lives as long as the process, so a
// test waits for it before its own executors go away.
inline void waitUntilAtspiThreadIsIdle() {
  std::promise<void> idle;
  auto done = idle.get_future();
  asio::post(AtspiElementTree().executor(), [&idle] { idle.set_value(); });
  done.wait();
}

}  // namespace vemora::test::browser
