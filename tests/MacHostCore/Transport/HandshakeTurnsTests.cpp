#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vemora {
namespace {

// Steps run one at a time, the freshest first; no source has two in a row while
// another waits, so a phone's step runs right after the flood's first, not after
// all of them; work posted meanwhile waits for at most one turn of eight steps;
// a step hurried out of its turn runs without waiting for it; a step that throws
// still ends.
TEST(HandshakeTurns, TheFreshestStepRunsNextSourcesAlternateAndOtherWorkWaitsOneTurnAtMost) {
  asio::io_context io;
  auto turns = HandshakeTurns::make();
  std::vector<std::string> ran;
  int running = 0;
  auto step = [&](std::string name) {
    return [&, name] {
      EXPECT_EQ(++running, 1) << name;
      ran.push_back(name);
      if (name == "flood 1") asio::post(io, [&ran] { ran.push_back("a phone's command"); });
      --running;
      if (name == "flood 4") throw std::runtime_error("a step that throws");
    };
  };
  std::map<std::string, std::uint64_t> tickets;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "flood " + std::to_string(i);
    tickets[name] = turns->take("127.0.0.2", HandshakeTurns::Kind::opening, io.get_executor(), step(name));
  }
  turns->take("127.0.0.1", HandshakeTurns::Kind::opening, io.get_executor(), step("phone"));
  turns->hurry(tickets["flood 3"]);
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::runtime_error&) {
      io.restart();
    }
  }
  const auto command = std::find(ran.begin(), ran.end(), "a phone's command");
  ASSERT_NE(command, ran.end());
  EXPECT_LE(command - ran.begin(), 8) << "the command waited more than a turn";
  ran.erase(command);
  const auto hurried = std::find(ran.begin(), ran.end(), "flood 3");
  ASSERT_NE(hurried, ran.end());
  ran.erase(hurried);
  EXPECT_EQ(ran, (std::vector<std::string>{"flood 1", "phone", "flood 6", "flood 5", "flood 4", "flood 2"}));
}

// A record that answers the host's flight runs before any opening, however
// fresh: a phone that has paid a round trip is not buried under ClientHellos
// replayed behind it. Answers of one source still do not run twice in a row.
TEST(HandshakeTurns, AnswersRunBeforeOpenings) {
  asio::io_context io;
  auto turns = HandshakeTurns::make();
  std::vector<std::string> ran;
  auto step = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  using Kind = HandshakeTurns::Kind;
  turns->take("127.0.0.2", Kind::opening, io.get_executor(), step("flood opening 1"));
  turns->take("127.0.0.2", Kind::answer, io.get_executor(), step("flood answer 1"));
  turns->take("127.0.0.2", Kind::answer, io.get_executor(), step("flood answer 2"));
  turns->take("127.0.0.1", Kind::answer, io.get_executor(), step("phone's answer"));
  turns->take("127.0.0.3", Kind::opening, io.get_executor(), step("flood opening 2"));
  io.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"flood opening 1", "phone's answer", "flood answer 2", "flood answer 1",
                                           "flood opening 2"}));
}

}  // namespace
}  // namespace vemora
