// A paired phone that keeps resuming while a sender floods the headless host's
// TCP port with connections that never say anything, each held open until the
// host closes it: the flood may cost the phone a try now and then, but never its
// pairing. What the host holds stays bounded and is given back once the flood is
// over, and the host keeps descriptors for its own files (the trusted-device file
// saved at each resume) also when it may open few (see the cases at the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "HeadlessHost/ConnectionFlood.hpp"
#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "HeadlessHost/ProgramUserHost.hpp"
#include "support/IoThreadPool.hpp"
#include "support/PeakMemory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = test::HeadlessHostProcess::Stream;
using test::ConnectionFlood;
using test::ResumeAttempt;
using test::resumeOnce;

constexpr auto kFloodTime = 10s;
// How long after the flood the host must have given back what it took.
constexpr auto kSettleTime = 5s;
// What the flood may add to the host's resident memory, at its peak and once
// settled. A plain host holds some 33 MB before and must stay under 300 MB in
// such a flood; under the sanitizers it holds some 250 MB before any, so what is
// bounded here is what the flood adds, which was well over a hundred megabytes
// when each connection took its TLS state and buffers at once and was closed a
// second late.
constexpr long kMostAddedAtPeakMegabytes = 64;
constexpr long kMostKeptMegabytes = 64;

std::size_t linesStartingWith(const test::HeadlessHostProcess::Lines& lines, std::size_t from, const char* prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                    [&](const std::string& line) { return line.starts_with(prefix); }));
}

struct FloodCase {
  const char* name;
  // The host's limit of open files.
  rlim_t hostOpenFiles;

  friend void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }
};

class HeadlessHostResumeFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(HeadlessHostResumeFlood, APhoneResumingThroughAConnectionFloodKeepsItsPairingAndTheHostItsMemory) {
  const std::size_t held = std::min<std::size_t>(2000, test::allowOpenFiles(8192) / 2);
  test::ProgramUserHost running({"--tcp-port=0", "--udp-port=0"},
                                {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                 "WENDREL_HOST_UI_TEST_PERMISSIONS", test::sanitizerOptionsForPeakMemory()},
                                GetParam().hostOpenFiles);
  test::HeadlessHostProcess& host = running.process;
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *announced);
  const long before = test::residentMegabytes(host.pid());
  const std::size_t linesBefore = host.lines(Stream::output).size();

  int resumed = 0;
  int cutOff = 0;
  std::size_t mostDescriptors = 0;
  Clock::time_point floodEnd;
  {
    ConnectionFlood flood(announced->tcpPort, held);
    // The phone's pause before its resume is spread over the time the host takes
    // to accept sixteen more connections, so that its resume reaches the host at
    // every stage of that crowded intake.
    std::minstd_rand random(7);
    auto last = Clock::now();
    std::size_t lastOpened = 0;
    std::chrono::microseconds spread = 0us;
    for (const auto end = last + kFloodTime; Clock::now() < end;) {
      std::uniform_int_distribution<std::int64_t> pause(0, spread.count());
      ResumeAttempt attempt = resumeOnce(pool, *announced, token, std::chrono::microseconds(pause(random)));
      ASSERT_TRUE(attempt.resumed || attempt.refusal.empty())
          << "refused during the flood after " << resumed << " resumes: " << attempt.refusal;
      ++(attempt.resumed ? resumed : cutOff);
      std::this_thread::sleep_for(100ms);
      const auto now = Clock::now();
      const std::size_t opened = flood.opened();
      if (opened > lastOpened) {
        const auto perAccept = (now - last) / static_cast<std::int64_t>(opened - lastOpened);
        spread = std::min<std::chrono::microseconds>(
            100ms, std::chrono::duration_cast<std::chrono::microseconds>(perAccept * 16));
      }
      last = now;
      lastOpened = opened;
      mostDescriptors = std::max(mostDescriptors, test::openDescriptors(host.pid()));
    }
    std::cerr << "flood: " << flood.opened() << " connections, at most " << flood.mostHeld()
              << " held open; the phone resumed " << resumed << " times and was cut off " << cutOff << " times\n";
    floodEnd = Clock::now();
  }
  const long peak = test::peakResidentMegabytes(host.pid());
  const test::HeadlessHostProcess::Lines output = host.lines(Stream::output);
  const std::size_t listenerFailures = linesStartingWith(output, linesBefore, "tcp.listener.failed:");

  // Afterwards the last token the phone received resumes; once the one it got
  // for that has been used, the token before it is dead.
  Bytes presented;
  ResumeAttempt after;
  for (int i = 0; i < 20 && !after.resumed && after.refusal.empty(); ++i) {
    presented = token;
    after = resumeOnce(pool, *announced, token);
  }
  ASSERT_TRUE(after.resumed) << after.refusal;
  ASSERT_TRUE(resumeOnce(pool, *announced, token).resumed);
  EXPECT_EQ(resumeOnce(pool, *announced, presented).refusal, "Unknown session token.");
  EXPECT_TRUE(resumeOnce(pool, *announced, token).resumed);
  EXPECT_GT(resumed, 0) << "the phone was not served during the flood";

  std::this_thread::sleep_until(floodEnd + kSettleTime);
  const long settled = test::residentMegabytes(host.pid());
  const double floodSeconds = std::chrono::duration<double>(kFloodTime).count();
  std::fprintf(stderr,
               "host memory: %ld MB before, %ld MB at its peak, %ld MB %lld s after; at most %zu descriptors open; "
               "%zu lines written during the flood, %zu of them tcp.listener.failed\n",
               before, peak, settled, static_cast<long long>(kSettleTime.count()), mostDescriptors,
               output.size() - linesBefore, listenerFailures);
  EXPECT_LT(peak, before + kMostAddedAtPeakMegabytes);
  EXPECT_LE(settled, before + kMostKeptMegabytes);
  // A few lines a second: of each kind the flood can cause (failed connections,
  // failed accepts) three at most in each counted second, and one count when it
  // falls quiet.
  EXPECT_LE(listenerFailures, static_cast<std::size_t>(3 * (floodSeconds + 2)));
  EXPECT_LE(output.size() - linesBefore, static_cast<std::size_t>(2 * 3 * (floodSeconds + 2)));
}

// 1,024 is a common default. Under the sanitizers the host accepts only a few
// hundred connections a second, so those it used to keep open for their second of
// closing came to some 500 descriptors: 256 shows there what 1,024 shows with a
// plain host, which accepts thousands a second.
INSTANTIATE_TEST_SUITE_P(Descriptors, HeadlessHostResumeFlood,
                         ::testing::Values(FloodCase{"Only1024", 1024}, FloodCase{"Only256", 256}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vemora
