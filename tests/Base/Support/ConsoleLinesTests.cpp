#include "Base/Support/ConsoleLines.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vemora {
namespace {

TEST(ConsoleLines, EachLineGoesWholeToItsStreamOrToTheSinkWhileOneIsSet) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  printLine(ConsoleStream::output, "tcp.connection.failed: Operation aborted.");
  printLine(ConsoleStream::error, "task.failed: App not found.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tcp.connection.failed: Operation aborted.\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "task.failed: App not found.\n");

  std::vector<std::pair<ConsoleStream, std::string>> routed;
  setConsoleSink([&](ConsoleStream stream, const std::string& line) { routed.emplace_back(stream, line); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  printLine(ConsoleStream::output, "udp.packet.rejected: UDP packet too short.");
  printLine(ConsoleStream::error, "mdns.publish.failed: cannot add the service: Bad state");
  setConsoleSink({});
  printLine(ConsoleStream::output, "printed again");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "printed again\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(routed, (std::vector<std::pair<ConsoleStream, std::string>>{
                        {ConsoleStream::output, "udp.packet.rejected: UDP packet too short."},
                        {ConsoleStream::error, "mdns.publish.failed: cannot add the service: Bad state"}}));
}

}  // namespace
}  // namespace vemora
