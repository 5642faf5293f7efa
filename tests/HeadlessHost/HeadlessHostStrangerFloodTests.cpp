// Floods from one machine (a loopback address of its own) against the headless
// host while paired phones come from another: the flood costs only its sender.
// Connections that begin TLS and stall, that trickle a byte a second, or that say
// nothing to a phone whose bytes take a while; a host allowed few descriptors; a
// phone that comes again and again without saying hello; and a stop in the middle
// of a flood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "Base/Async/SpawnTask.hpp"
#include "HeadlessHost/ConnectionFlood.hpp"
#include "HeadlessHost/DelayingProxy.hpp"
#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "HeadlessHost/PacedFlood.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = test::HeadlessHostProcess::Stream;
using test::FloodKind;

// The flooding machine; the phones come from 127.0.0.1.
const std::string kFloodSource = "127.0.0.2";
// A try of the phone that takes longer than this counts as kept out.
constexpr auto kAnswerTime = 3s;

struct Host {
  explicit Host(std::optional<rlim_t> openFiles = std::nullopt)
      : process(VEMORA_HEADLESS_HOST_PATH, {"--state-dir=" + state.path().string(), "--tcp-port=0", "--udp-port=0"},
                {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "WENDREL_HOST_UI_TEST_PERMISSIONS"},
                openFiles),
        announced(test::waitForAnnouncement(process, 20s)) {}

  test::TemporaryDirectory state;
  test::HeadlessHostProcess process;
  std::optional<test::HostAnnouncement> announced;
};

struct TimedResume {
  bool resumed = false;
  std::string refusal;
  Clock::duration took{};
};

// One try of the phone through `port` (the host's, or a relay's): connects,
// resumes with `token`, which becomes the new one, says hello and goes. Given up
// after a little more than kAnswerTime, the try left to end by itself.
TimedResume timedResume(test::IoThreadPool& pool, std::uint16_t port, const test::HostAnnouncement& host,
                        Bytes& token) {
  auto attempt = std::make_shared<TimedResume>();
  auto newToken = std::make_shared<Bytes>();
  const auto start = Clock::now();
  auto visit = [attempt, newToken, port, spki = host.code.spkiSHA256, hostID = host.hostID, token,
                start](TaskHandle) -> asio::awaitable<void> {
    std::shared_ptr<test::TestPhone> phone;
    try {
      phone = co_await test::TestPhone::connect(port, spki);
      Vemora_V1_SessionResumeResult result = co_await phone->resume(token, hostID);
      attempt->refusal = result.success() ? "" : result.error_message();
      if (result.success()) {
        *newToken = phone->sessionToken;
        co_await phone->hello();
        attempt->resumed = true;
      }
    } catch (const std::exception&) {
      // Cut off: the phone simply tries again.
    }
    attempt->took = Clock::now() - start;
    if (phone) co_await phone->vanish();
  };
  TaskHandle task = spawnTask(pool.executor(), visit);
  const bool ended =
      pool.run([&]() -> asio::awaitable<bool> { co_return co_await task.finished().waitFor(kAnswerTime + 1s); });
  if (!ended) return {false, "", Clock::now() - start};
  if (attempt->resumed) token = *newToken;
  return *attempt;
}

struct Tries {
  int made = 0;
  int answeredInTime = 0;
  std::vector<std::string> refusals;

  void add(const TimedResume& attempt) {
    ++made;
    if (attempt.resumed && attempt.took <= kAnswerTime) ++answeredInTime;
    if (!attempt.refusal.empty()) refusals.push_back(attempt.refusal);
  }
};

// The phone tries every `pause` for `time`.
Tries tryFor(test::IoThreadPool& pool, std::uint16_t port, const test::HostAnnouncement& host, Bytes& token,
             Clock::duration time, Clock::duration pause) {
  Tries tries;
  for (const auto end = Clock::now() + time; Clock::now() < end;) {
    tries.add(timedResume(pool, port, host, token));
    std::this_thread::sleep_for(pause);
  }
  return tries;
}

// A phone whose first message neither pairs nor resumes reads the host's
// refusal, then a clean end rather than a cut: the refusal is known to be whole.
TEST(HeadlessHostStrangers, AFirstMessageThatIsNoHandshakeIsRefusedAndTheStreamEndsCleanly) {
  Host host;
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  pool.run([&]() -> asio::awaitable<void> {
    auto phone = co_await test::TestPhone::connect(host.announced->tcpPort, host.announced->code.spkiSHA256);
    Vemora_V1_Envelope heartbeat = test::phoneEnvelope(v1::MESSAGE_TYPE_HEARTBEAT, 41);
    heartbeat.mutable_heartbeat();
    co_await phone->send(heartbeat);
    const Vemora_V1_Envelope answer = co_await phone->next();
    EXPECT_EQ(answer.error().code(), v1::ERROR_CODE_NOT_PAIRED);
    EXPECT_TRUE(co_await phone->closedWithin(5s));
    EXPECT_TRUE(phone->endedCleanly()) << "the refusal's stream was cut, not closed";
  });
}

struct OneSourceFlood {
  const char* name;
  FloodKind kind;
  double perSecond;
  // How far the phone is, each way.
  std::chrono::milliseconds phoneDelay;
  // The host's limit of open files.
  rlim_t hostOpenFiles;

  friend void PrintTo(const OneSourceFlood& flood, std::ostream* out) { *out << flood.name; }
};

class HeadlessHostStrangerFlood : public ::testing::TestWithParam<OneSourceFlood> {};

// The flood's strangers crowd out only each other: each is closed at once when
// evicted, without waiting for a TLS goodbye the sender never reads, and eviction
// takes from the source that holds the most.
TEST_P(HeadlessHostStrangerFlood, APhoneFromAnotherAddressIsAnsweredWithinThreeSecondsAtLeastFourTimesInFive) {
  const OneSourceFlood& flood = GetParam();
  test::allowOpenFiles(8192);
  Host host(flood.hostOpenFiles);
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *host.announced);
  std::optional<test::DelayingProxy> proxy;
  if (flood.phoneDelay > 0ms) proxy.emplace(host.announced->tcpPort, flood.phoneDelay);
  const std::uint16_t phonePort = proxy ? proxy->port() : host.announced->tcpPort;

  test::PacedFlood sender({host.announced->tcpPort, flood.kind, flood.perSecond, {kFloodSource}});
  // The host has met the flood before the phone's first try.
  std::this_thread::sleep_for(500ms);
  const Tries tries = tryFor(pool, phonePort, *host.announced, token, 4s, 100ms);
  const std::size_t opened = sender.stop();
  std::fprintf(stderr, "%s: %zu connections; the phone was answered within 3 s %d times of %d\n", flood.name, opened,
               tries.answeredInTime, tries.made);
  EXPECT_TRUE(tries.refusals.empty()) << tries.refusals.front();
  EXPECT_GE(tries.answeredInTime * 5, tries.made * 4);
  EXPECT_GT(opened, static_cast<std::size_t>(flood.perSecond * 3)) << "the flood was not one";
}

// Under the sanitizers the host takes a few hundred silent connections a second
// and some hundred that begin TLS, a plain host thousands: the rates here stay
// well within what the sanitized host takes, and each case still shows its
// fault. A limit of 128 files leaves a cap that a second of goodbyes to strangers
// who never read fills at 60 a second, as 1,024 does at 500 with a plain host; a
// phone 50 ms away sees sixteen newer strangers come before its first message at
// 200 a second, as one 5 ms away does at 1,000.
INSTANTIATE_TEST_SUITE_P(OneSource, HeadlessHostStrangerFlood,
                         ::testing::Values(OneSourceFlood{"ClientHelloThenStallAt60PerSecond",
                                                          FloodKind::clientHelloThenStall, 60, 0ms, 128},
                                           OneSourceFlood{"SlowlorisAt60PerSecond", FloodKind::slowloris, 60, 0ms, 128},
                                           OneSourceFlood{"SilentAt200PerSecondToAPhone50msAway", FloodKind::silent,
                                                          200, 50ms, 1024}),
                         [](const ::testing::TestParamInfo<OneSourceFlood>& info) { return info.param.name; });

// With a hard limit of 48 open files the strangers get only what the host does
// not need itself: a ClientHello flood outlasting many strangers' lives leaves
// the host up, with descriptors for its device file (no resume is answered with
// a failure) and for its own work, and the last token resumes after.
TEST(HeadlessHostStrangers, AClientHelloFloodLeavesTheHostItsOwnDescriptorsAndThePhoneItsPairing) {
  constexpr rlim_t kOpenFiles = 48;
  Host host(kOpenFiles);
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *host.announced);

  std::size_t mostDescriptors = 0;
  Tries tries;
  {
    test::PacedFlood sender({host.announced->tcpPort, FloodKind::clientHelloThenStall, 60, {kFloodSource}});
    for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
      tries.add(timedResume(pool, host.announced->tcpPort, *host.announced, token));
      mostDescriptors = std::max(mostDescriptors, test::openDescriptors(host.process.pid()));
      std::this_thread::sleep_for(500ms);
    }
  }
  std::fprintf(stderr, "at most %zu descriptors open; the phone was answered within 3 s %d times of %d\n",
               mostDescriptors, tries.answeredInTime, tries.made);
  EXPECT_FALSE(host.process.waitForExit(0ms).has_value()) << "the host ended";
  EXPECT_TRUE(tries.refusals.empty()) << tries.refusals.front();
  EXPECT_LT(mostDescriptors, kOpenFiles - 4);
  EXPECT_GE(tries.answeredInTime * 5, tries.made * 4);
  EXPECT_TRUE(timedResume(pool, host.announced->tcpPort, *host.announced, token).resumed);
}

// Where the hard limit leaves too few after the host's own, one line says so at
// start, and paired phones are still served.
TEST(HeadlessHostStrangers, AHostShortOfDescriptorsSaysSoOnceAndStillServesItsPhones) {
  Host host(32);
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *host.announced);
  for (int i = 0; i < 3; ++i) {
    const TimedResume resumed = timedResume(pool, host.announced->tcpPort, *host.announced, token);
    EXPECT_TRUE(resumed.resumed) << resumed.refusal;
  }
  const test::HeadlessHostProcess::Lines output = host.process.lines(Stream::output);
  EXPECT_EQ(std::count_if(output.begin(), output.end(),
                          [](const std::string& line) {
                            return line.starts_with("tcp.listener.short: a limit of 32 open files leaves too few");
                          }),
            1);
}

// A phone that resumes sixteen times and never says hello holds one place in
// hand, its newest; another phone's resume gets in at once.
TEST(HeadlessHostStrangers, SixteenResumesInHandFromOnePhoneDoNotHoldAnotherPhoneOut) {
  test::allowOpenFiles(8192);
  Host host;
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes tokenA = test::pairedToken(pool, *host.announced);
  host.process.signal(SIGHUP);
  auto secondURL = host.process.waitForLine(
      Stream::output, [](const std::string& line) { return line.starts_with("vemora://pair?d="); }, 1, 20s);
  ASSERT_TRUE(secondURL.has_value());
  test::HostAnnouncement second = *host.announced;
  second.code = test::parsePairingURL(*secondURL);
  Bytes tokenB = test::pairedToken(pool, second);

  std::vector<std::shared_ptr<test::TestPhone>> inHand;
  pool.run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 16; ++i) {
      auto phone = co_await test::TestPhone::connect(host.announced->tcpPort, host.announced->code.spkiSHA256);
      Vemora_V1_SessionResumeResult result = co_await phone->resume(tokenA, host.announced->hostID);
      EXPECT_TRUE(result.success()) << result.error_message();
      tokenA = phone->sessionToken;
      inHand.push_back(phone);
    }
  });
  const auto start = Clock::now();
  TimedResume b;
  while (!b.resumed && Clock::now() - start < 5s)
    b = timedResume(pool, host.announced->tcpPort, *host.announced, tokenB);
  EXPECT_TRUE(b.resumed) << b.refusal;
  EXPECT_LE(Clock::now() - start, 5s);
  pool.run([&]() -> asio::awaitable<void> {
    for (auto& phone : inHand) co_await phone->vanish();
  });
}

// SIGTERM closes the listener and every stranger, also one accepted just before
// it, so a flood that goes on does not keep the host running.
TEST(HeadlessHostStrangers, SigtermDuringAFloodEndsTheHostWithinThreeSeconds) {
  test::allowOpenFiles(8192);
  Host host;
  ASSERT_TRUE(host.announced.has_value());
  test::PacedFlood sender({host.announced->tcpPort, FloodKind::clientHelloThenStall, 500, {kFloodSource}});
  std::this_thread::sleep_for(1s);
  host.process.signal(SIGTERM);
  const auto status = host.process.waitForExit(3s);
  ASSERT_TRUE(status.has_value()) << "the host still ran 3 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
}  // namespace vemora
