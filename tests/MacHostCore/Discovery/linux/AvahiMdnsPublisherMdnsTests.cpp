// Publishes through the real Avahi daemon (restricted to the loopback interface by
// scripts/test.sh) and looks at the result with avahi-browse, as a phone would.
#include "MacHostCore/Discovery/linux/AvahiMdnsPublisher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "MacHostCore/Discovery/TxtRecord.hpp"
#include "support/AvahiBrowse.hpp"
#include "support/Eventually.hpp"
#include "support/RecordedLogLines.hpp"

namespace vemora {
namespace {

// Every test is skipped unless the running Avahi daemon is the test's own, with the reason
// reported.
class AvahiMdnsPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::avahiDaemonIsOurs()) GTEST_SKIP() << test::avahiSkipReason();
  }
};

TEST_F(AvahiMdnsPublisherTest, PublishesNamePortAndTxtAndWithdrawsOnStop) {
  // The process ID in the name keeps concurrent runs from colliding with each other.
  std::string name = "Vemora Test " + std::to_string(::getpid());
  AvahiMdnsPublisher publisher("local.", "_vemora._tcp.", name, 40123);
  // The TXT record is set before publish, and the call's result must report success.
  EXPECT_TRUE(publisher.setTXTRecord(encodeTXTRecord({{"host_id", "0123"}, {"protocol", "4"}, {"platform", "macOS"}})));
  publisher.publish();

  // With true, waitForService waits for the service to appear and returns what the browse saw,
  // including port and TXT entries.
  auto seen = test::waitForService("_vemora._tcp", name, true);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->port, 40123);
  // TXT entries are compared as a set, so their order does not matter.
  EXPECT_EQ(seen->txt, (std::set<std::string>{"host_id=0123", "protocol=4", "platform=macOS"}));

  publisher.stop();
  // With false, the helper waits for the service to disappear, and nullopt means it is gone.
  EXPECT_FALSE(test::waitForService("_vemora._tcp", name, false).has_value());
}

TEST_F(AvahiMdnsPublisherTest, NameCollisionPublishesUnderAnAlternativeName) {
  std::string name = "Vemora Clash " + std::to_string(::getpid());
  // Both publishers use the same name on different ports, so the port seen later shows which one
  // was renamed.
  AvahiMdnsPublisher first("local.", "_vemora._tcp.", name, 40124);
  AvahiMdnsPublisher second("local.", "_vemora._tcp.", name, 40125);
  first.publish();
  // Waiting until the first publisher is visible ensures the second is the one that meets the
  // collision.
  ASSERT_TRUE(test::waitForService("_vemora._tcp", name, true).has_value());
  second.publish();

  // The alternative name is the original with " #2" appended.
  std::string renamed = name + " #2";
  auto seen = test::waitForService("_vemora._tcp", renamed, true);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->port, 40125);
  // currentName reports the name that was actually published, not the requested one.
  EXPECT_EQ(second.currentName(), renamed);
}

// The computer name is what the user typed: the line that says it was taken
// shows it escaped, on one line.
TEST_F(AvahiMdnsPublisherTest, TheNameACollisionLeadsToIsSaidEscaped) {
  test::RecordedLogLines lines;
  const std::string pid = std::to_string(::getpid());
  // The name holds an ESC control sequence and a U+2028 line separator, which would alter a
  // terminal or split a log line if printed raw.
  const std::string name = "Vemora \x1b[7m\u2028" + pid;
  AvahiMdnsPublisher first("local.", "_vemora._tcp.", name, 40126);
  AvahiMdnsPublisher second("local.", "_vemora._tcp.", name, 40127);
  first.publish();
  second.publish();
  std::optional<std::string> renamed;
  // eventually retries the check until it returns true, and the last matching log line is kept.
  ASSERT_TRUE(test::eventually([&] {
    for (const LogLine& line : lines.lines()) {
      if (line.text.starts_with("mdns.publish.renamed")) renamed = line.text;
    }
    return renamed.has_value();
  }));
  EXPECT_EQ(*renamed, "mdns.publish.renamed: name in use, publishing as \"Vemora \\x1b[7m\\u2028" + pid + " #2\"");
}

}  // namespace
}  // namespace vemora
