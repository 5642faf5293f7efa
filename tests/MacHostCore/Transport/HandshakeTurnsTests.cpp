#include "MacHostCore/Transport/HandshakeTurns.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

// A step's standing when its stranger has just taken a step: the order of the
// calls is the order of the standings.
Clock::time_point now() { return Clock::now(); }

// Steps run one at a time, the freshest first; no source has two in a row while
// another waits, so a phone's step runs right after the flood's first, not after
// all of them; work posted meanwhile waits for at most one turn of eight steps;
// a step hurried out of its turn runs without waiting for it; a step that throws
// still ends.
TEST(HandshakeTurns, TheFreshestStepRunsNextSourcesAlternateAndOtherWorkWaitsOneTurnAtMost) {
  asio::io_context io;
  auto turns = HandshakeTurns::make(io.get_executor());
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
    tickets[name] = turns->take("127.0.0.2", HandshakeTurns::Kind::opening, now(), io.get_executor(), step(name));
  }
  turns->take("127.0.0.1", HandshakeTurns::Kind::opening, now(), io.get_executor(), step("phone"));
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

// A step of a handshake already begun runs before any opening, however fresh: a
// phone whose handshake the host has paid for is not buried under ClientHellos
// replayed behind it. Still no source has two steps in a row while another's
// waits, an opening too: a flood's handshakes under way do not keep a phone's
// opening waiting behind all of them.
TEST(HandshakeTurns, ContinuationsRunBeforeOpeningsButNoSourceTwiceInARow) {
  asio::io_context io;
  auto turns = HandshakeTurns::make(io.get_executor());
  std::vector<std::string> ran;
  auto step = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  using Kind = HandshakeTurns::Kind;
  turns->take("flood", Kind::opening, now(), io.get_executor(), [&] {
    ran.push_back("flood opening 1");
    // These wait while this step runs.
    turns->take("flood", Kind::continuation, now(), io.get_executor(), step("flood continuation 1"));
    turns->take("flood", Kind::continuation, now(), io.get_executor(), step("flood continuation 2"));
    turns->take("phone", Kind::continuation, now(), io.get_executor(), step("phone's continuation"));
    turns->take("flood", Kind::continuation, now(), io.get_executor(), step("flood continuation 3"));
    turns->take("other phone", Kind::opening, now(), io.get_executor(), step("other phone's opening"));
  });
  io.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"flood opening 1", "phone's continuation", "flood continuation 3",
                                           "other phone's opening", "flood continuation 2", "flood continuation 1"}));
}

// Which source opens next is judged by what each has done: first those that owe
// no finished handshake (a source that never opened one, then one whose last
// opening is the oldest), and only then one whose handshake never came to an
// end, however fresh its step.
TEST(HandshakeTurns, SourcesThatFinishTheirHandshakesOpenBeforeThoseThatStall) {
  asio::io_context io;
  auto turns = HandshakeTurns::make(io.get_executor());
  std::vector<std::string> ran;
  auto step = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  using Kind = HandshakeTurns::Kind;
  turns->take("phone", Kind::opening, now(), io.get_executor(), step("phone 1"));
  turns->take("stalling", Kind::opening, now(), io.get_executor(), step("stalling 1"));
  io.run();
  io.restart();
  turns->finished("phone");
  ran.clear();
  turns->take("phone", Kind::opening, now(), io.get_executor(), [&] {
    ran.push_back("phone 2");
    turns->finished("phone");
    // These wait while this step runs; the stalling source's is the freshest.
    turns->take("new", Kind::opening, now(), io.get_executor(), step("new 1"));
    turns->take("phone", Kind::opening, now(), io.get_executor(), step("phone 3"));
    turns->take("stalling", Kind::opening, now(), io.get_executor(), step("stalling 2"));
  });
  io.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"phone 2", "new 1", "phone 3", "stalling 2"}));
}

// Openings are bounded in number a second: a few may come at once, the rest wait
// for the rate (here one a second), while a continuation taken meanwhile runs at
// once.
TEST(HandshakeTurns, OpeningsAreBoundedInRateAndContinuationsDoNotWaitForThem) {
  asio::io_context io;
  auto turns = HandshakeTurns::make(io.get_executor(), 1);
  int openings = 0;
  bool continued = false;
  for (int i = 0; i < 12; ++i) {
    turns->take("127.1.0." + std::to_string(i), HandshakeTurns::Kind::opening, now(), io.get_executor(),
                [&] { ++openings; });
  }
  io.run_for(std::chrono::milliseconds(150));
  EXPECT_EQ(openings, 8);
  turns->take("127.0.0.1", HandshakeTurns::Kind::continuation, now(), io.get_executor(), [&] { continued = true; });
  io.run_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(continued);
  EXPECT_EQ(openings, 8);
}

// Continuations run by their strangers' standing, not by when their bytes came: a
// stranger dripping the rest of its handshake a byte at a time has a fresh read
// at every byte but keeps the standing of its last real step, so a phone that
// answered the host's flight goes first, however many drips came after it.
TEST(HandshakeTurns, ContinuationsRunByTheirStrangersStandingNotByTheirBytes) {
  asio::io_context io;
  auto turns = HandshakeTurns::make(io.get_executor());
  std::vector<std::string> ran;
  auto step = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  using Kind = HandshakeTurns::Kind;
  const Clock::time_point dripsFlight = Clock::now() - std::chrono::seconds(5);
  const Clock::time_point phonesFlight = Clock::now() - std::chrono::milliseconds(100);
  turns->take("127.0.0.9", Kind::opening, now(), io.get_executor(), [&] {
    ran.push_back("opening");
    turns->take("127.0.2.1", Kind::continuation, dripsFlight, io.get_executor(), step("drip 1"));
    turns->take("127.0.0.1", Kind::continuation, phonesFlight, io.get_executor(), step("phone's finish"));
    turns->take("127.0.2.2", Kind::continuation, dripsFlight - std::chrono::milliseconds(500), io.get_executor(),
                step("drip 2"));
    turns->take("127.0.2.3", Kind::continuation, dripsFlight - std::chrono::seconds(1), io.get_executor(),
                step("older drip"));
  });
  io.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"opening", "phone's finish", "drip 1", "drip 2", "older drip"}));
}

// An address a trusted phone was admitted from opens before addresses with no
// standing, new ones too (each of a flood's may be new), while it owes no
// handshake it began; once it owes one whole, it is ranked like any other, so a
// flood from a phone's own address keeps no one out. Only the exact address
// counts (another of its /64 has no standing), and a device removed takes its
// addresses along.
TEST(HandshakeTurns, AnAdmittedAddressOpensFirstWhileItOwesNone) {
  asio::io_context io;
  auto admitted = AdmittedAddresses::make();
  admitted->admit("phone", "fd00::1");
  auto turns = HandshakeTurns::make(io.get_executor(), 0, admitted);
  std::vector<std::string> ran;
  auto step = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  using Kind = HandshakeTurns::Kind;
  auto round = [&](const std::vector<std::pair<std::string, std::string>>& openings) {
    ran.clear();
    turns->take("127.0.0.9", Kind::opening, now(), io.get_executor(), [&, openings] {
      for (const auto& [source, name] : openings)
        turns->take(source, Kind::opening, now(), io.get_executor(), step(name));
    });
    io.restart();
    io.run();
  };
  round({{"fd00::2", "new 1"}, {"fd00::1", "phone 1"}, {"fd00::3", "new 2"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"phone 1", "new 2", "new 1"}));
  // Its retry while its first try is still under way keeps its turn; a second
  // that never came to an end does not.
  round({{"fd00::4", "new 3"}, {"fd00::1", "phone 2"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"phone 2", "new 3"}));
  round({{"fd00::5", "new 4"}, {"fd00::1", "phone 3"}, {"fd00::1:0:0:1", "same network"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"same network", "new 4", "phone 3"}));
  for (int i = 0; i < 3; ++i) turns->finished("fd00::1");
  round({{"fd00::6", "new 5"}, {"fd00::1", "phone 4"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"phone 4", "new 5"}));
  turns->finished("fd00::1");
  admitted->forget("phone");
  round({{"fd00::7", "new 6"}, {"fd00::1", "phone 5"}});
  EXPECT_EQ(ran, (std::vector<std::string>{"new 6", "phone 5"}));
}

}  // namespace
}  // namespace vemora
