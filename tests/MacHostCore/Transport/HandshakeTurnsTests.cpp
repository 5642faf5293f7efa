#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace vemora {
namespace {

// Steps run one at a time, each behind what waited on the thread before its turn
// came; sources take turns round, so the one step of a second source runs after
// the first source's first, not after all of them; a step that throws still
// ends its turn.
TEST(HandshakeTurns, StepsRunOneAtATimeBehindOtherWorkWithSourcesTakingTurns) {
  asio::io_context io;
  auto turns = HandshakeTurns::make();
  std::vector<std::string> ran;
  auto step = [&](std::string name) {
    return [&ran, &io, name] {
      ran.push_back(name);
      if (name == "flood 1") asio::post(io, [&ran] { ran.push_back("a phone's command"); });
      if (name == "flood 2") throw std::runtime_error("a step that throws");
    };
  };
  for (const char* name : {"flood 1", "flood 2", "flood 3"}) turns->take("127.0.0.2", io.get_executor(), step(name));
  turns->take("127.0.0.1", io.get_executor(), step("phone"));
  turns->take("127.0.0.3", io.get_executor(), step("other"));
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::runtime_error&) {
      io.restart();
    }
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"flood 1", "a phone's command", "other", "phone", "flood 2", "flood 3"}));
}

}  // namespace
}  // namespace vemora
