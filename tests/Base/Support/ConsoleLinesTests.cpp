/*
 * Checks printLine and writeConsoleLine. printLine writes its text and a newline to stdout or
 * stderr, but while a sink is set (here a test::RecordedLogLines) the sink gets the category,
 * severity, stream and text instead, and nothing is printed. Printing resumes once the recorder is
 * gone. writeConsoleLine writes to its stream even while a sink is set. A third test prints from
 * four threads at once and checks that every line arrives whole.
 */
#include "Base/Support/ConsoleLines.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordedLogLines.hpp"

namespace vemora {
namespace {

using Lines = std::vector<LogLine>;

TEST(ConsoleLines, EachLineGoesWholeToItsStreamOrWithItsCategoryAndSeverityToTheSinkWhileOneIsSet) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // With no sink set, neither category nor severity is shown; only the text reaches the stream.
  printLine(LogCategory::runtime, LogSeverity::warning, ConsoleStream::output,
            "tcp.connection.failed: Operation aborted.");
  printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::error, "task.failed: App not found.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tcp.connection.failed: Operation aborted.\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "task.failed: App not found.\n");

  const Lines sent = {
      {LogCategory::runtime, LogSeverity::warning, ConsoleStream::output, "udp.packet.rejected: UDP packet too short."},
      {LogCategory::discovery, LogSeverity::error, ConsoleStream::error,
       "mdns.publish.failed: cannot add the service: Bad state"},
      {LogCategory::injector, LogSeverity::info, ConsoleStream::output, "[dry-run] move (1 inputs)"},
      {LogCategory::qt, LogSeverity::warning, ConsoleStream::error, "qt.qpa.xcb: could not connect to display"},
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    // The recorder is the sink only within this block; while it lives, nothing reaches stdout or
    // stderr, as the captures read after the block show.
    test::RecordedLogLines logged;
    for (const LogLine& line : sent) printLine(line.category, line.severity, line.stream, line.text);
    EXPECT_EQ(logged.lines(), sent);
  }
  // Outside the block printLine prints again, and each capture holds only what came after the
  // recorder went.
  printLine(LogCategory::tray, LogSeverity::info, ConsoleStream::output, "printed again");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "printed again\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What a program shows as its output (the headless host's pairing code, the
// adapter's JSON lines) is no diagnostic: a sink never takes it from its stream.
TEST(ConsoleLines, AWrittenLineGoesPastTheSinkToItsStream) {
  test::RecordedLogLines logged;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writeConsoleLine(ConsoleStream::output, "Pairing code, valid for 5 minutes (SIGHUP shows a new one):"));
  // An empty line still writes its newline.
  EXPECT_TRUE(writeConsoleLine(ConsoleStream::error, ""));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pairing code, valid for 5 minutes (SIGHUP shows a new one):\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");
  EXPECT_EQ(logged.lines(), Lines{});
}

// Lines printed from many threads at once reach the stream whole, none cut into
// another, and all of them.
TEST(ConsoleLines, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  testing::internal::CaptureStdout();
  {
    // The jthreads join when the vector goes at the end of the block, so every line has been
    // printed before the capture is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string text =
            "thread " + std::to_string(t) + " says " + std::string(100, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i)
          printLine(LogCategory::runtime, LogSeverity::info, ConsoleStream::output, text);
      });
    }
  }
  std::istringstream printed(testing::internal::GetCapturedStdout());
  std::map<std::string, int> counts;
  // Any cut or interleaved line would add a new key or lower a count below 200.
  for (std::string line; std::getline(printed, line);) ++counts[line];
  std::map<std::string, int> expected;
  for (int t = 0; t < kThreads; ++t) {
    expected["thread " + std::to_string(t) + " says " + std::string(100, static_cast<char>('a' + t))] = kLinesEach;
  }
  EXPECT_EQ(counts, expected);
}

}  // namespace
}  // namespace vemora
