#include "Base/Support/RateLimitedLines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"
#include "support/RecordedLogLines.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

const RateLimitedLines::Kind rejected{"udp.packet.rejected", LogCategory::runtime, LogSeverity::warning,
                                      ConsoleStream::output};

LogLine line(std::string text) { return {rejected.category, rejected.severity, rejected.stream, std::move(text)}; }

// Time moves only by hand. The lines are printed on the thread that runs the
// count's task, as the runtime prints them: there the task begins at once.
class RateLimitedLinesTest : public ::testing::Test {
 protected:
  void printMany(int count, const std::string& detail) {
    pool.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < count; ++i) lines->print(detail);
      co_return;
    });
  }

  test::RecordedLogLines logged;
  test::ManualTimeline timeline;
  test::IoThreadPool pool{1};
  std::unique_ptr<RateLimitedLines> lines =
      std::make_unique<RateLimitedLines>(pool.executor(), rejected, 3, timeline.clock(), timeline.sleepFunction());
};

TEST_F(RateLimitedLinesTest, AFloodPrintsAFewLinesEachSecondAndTheirCountOnceAWholeSecondHasBeenQuiet) {
  printMany(5, "UDP packet too short.");
  ASSERT_TRUE(timeline.waitForSleeps(1, 1));
  timeline.advance(400ms);
  printMany(2, "AES-GCM authentication failed.");
  // At 1 s the count's wait ends, finds a line 0.6 s old and waits on.
  timeline.advance(600ms);
  ASSERT_TRUE(timeline.waitForSleeps(2, 1));
  // A new second: three more, and the rest held back.
  printMany(4, "UDP packet too short.");
  timeline.advance(1s - 1ns);
  ASSERT_TRUE(timeline.waitForSleeps(3, 1));
  std::vector<LogLine> expected(3, line("udp.packet.rejected: UDP packet too short."));
  expected.insert(expected.end(), 3, line("udp.packet.rejected: UDP packet too short."));
  EXPECT_EQ(logged.lines(), expected) << "the count came before a whole quiet second";

  timeline.advance(1ns);
  expected.push_back(line("udp.packet.rejected: 5 more in the last 2 s not printed"));
  EXPECT_TRUE(test::eventually([&] { return logged.lines() == expected; })) << testing::PrintToString(logged.lines());
  EXPECT_TRUE(timeline.waitForSleeps(3, 0));

  // The burst is over: the next line is printed at once, and so is a burst's
  // count that never needed more than a second.
  printMany(4, "Envelope msg_type did not match payload.");
  ASSERT_TRUE(timeline.waitForSleeps(4, 1));
  timeline.advance(1s);
  expected.insert(expected.end(), 3, line("udp.packet.rejected: Envelope msg_type did not match payload."));
  expected.push_back(line("udp.packet.rejected: 1 more in the last 1 s not printed"));
  EXPECT_TRUE(test::eventually([&] { return logged.lines() == expected; })) << testing::PrintToString(logged.lines());
}

TEST_F(RateLimitedLinesTest, ACountStillWaitingIsPrintedWhenTheLinesEndAndNothingFollowsIt) {
  printMany(12'348, "UDP replay rejected.");
  ASSERT_TRUE(timeline.waitForSleeps(1, 1));
  lines.reset();
  EXPECT_TRUE(timeline.waitForSleeps(1, 0)) << "the count's task waits on";

  std::vector<LogLine> expected(3, line("udp.packet.rejected: UDP replay rejected."));
  expected.push_back(line("udp.packet.rejected: 12,345 more in the last 1 s not printed"));
  timeline.advance(5s);
  pool.run([]() -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(logged.lines(), expected);
}

}  // namespace
}  // namespace vemora
