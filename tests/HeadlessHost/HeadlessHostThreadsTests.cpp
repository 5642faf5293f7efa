// The host's threads as ps, top and debuggers show them: each thread of ours has
// a name of its own, also the one Avahi starts for the mDNS publisher from the
// core's thread, whose name it would otherwise carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "HeadlessHost/ProgramUserHost.hpp"
#include "support/Eventually.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// How many threads of the process `pid` carry each name now. A thread that ends
// while it is looked at is left out.
std::map<std::string, int> threadNameCounts(pid_t pid) {
  std::map<std::string, int> counts;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++counts[name];
  }
  return counts;
}

TEST(HeadlessHostThreads, EachThreadOfOursHasANameOfItsOwnAvahisPollThreadToo) {
  // No display and no system bus: the publisher's poll thread runs all the same,
  // though it reaches no daemon.
  test::ProgramUserHost running({"--tcp-port=0", "--udp-port=0"},
                                {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"});
  test::HeadlessHostProcess& host = running.process;
  ASSERT_TRUE(test::waitForAnnouncement(host, 20s).has_value());

  std::map<std::string, int> counts;
  const bool named = test::eventually([&] {
    counts = threadNameCounts(host.pid());
    return counts.contains("vemora-mdns");
  });
  EXPECT_TRUE(named) << "no thread is named vemora-mdns";
  for (const auto& [name, count] : counts) {
    if (name.starts_with("vemora-")) {
      EXPECT_EQ(count, 1) << name;
    }
  }
}

}  // namespace
}  // namespace vemora
