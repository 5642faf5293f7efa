// Floods from one machine or from many (loopback addresses of their own) against
// the headless host while paired phones come from another: the flood costs only
// its senders. Connections that begin TLS and stall, that trickle a byte a
// second, or that say nothing, to phones near and far; a host allowed few
// descriptors; a phone that comes again and again without saying hello; and a
// stop in the middle of a flood.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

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

// The flooding machine of the tests of one; the phones come from 127.0.0.1.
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
// takes `beforeResume` (fetching its token, say), resumes with `token`, which
// becomes the new one, says hello and goes. Given up after a little more than
// kAnswerTime, the try left to end by itself.
TimedResume timedResume(test::IoThreadPool& pool, std::uint16_t port, const test::HostAnnouncement& host, Bytes& token,
                        std::chrono::milliseconds beforeResume = {}) {
  auto attempt = std::make_shared<TimedResume>();
  auto newToken = std::make_shared<Bytes>();
  const auto start = Clock::now();
  auto visit = [attempt, newToken, port, spki = host.code.spkiSHA256, hostID = host.hostID, token, start,
                beforeResume](TaskHandle) -> asio::awaitable<void> {
    std::shared_ptr<test::TestPhone> phone;
    try {
      phone = co_await test::TestPhone::connect(port, spki);
      asio::steady_timer fetching(co_await asio::this_coro::executor, beforeResume);
      co_await fetching.async_wait(asio::use_awaitable);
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
             Clock::duration time, Clock::duration pause, std::chrono::milliseconds beforeResume) {
  Tries tries;
  for (const auto end = Clock::now() + time; Clock::now() < end;) {
    tries.add(timedResume(pool, port, host, token, beforeResume));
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

struct StrangerFlood {
  const char* name;
  FloodKind kind;
  double perSecond;
  // How many loopback addresses it comes from.
  std::size_t sources = 1;
  // How far the phone is, each way, and how long it takes between its
  // connection and its resume.
  std::chrono::milliseconds phoneDelay{};
  std::chrono::milliseconds phoneBeforeResume{};
  // The host's limit of open files.
  rlim_t hostOpenFiles = 1024;

  friend void PrintTo(const StrangerFlood& flood, std::ostream* out) { *out << flood.name; }
};

// The flooding machines' addresses: 127.0.2.1 on; the phones come from 127.0.0.1.
std::vector<std::string> floodSources(std::size_t count) {
  std::vector<std::string> sources;
  for (std::size_t i = 1; i <= count; ++i) sources.push_back("127.0.2." + std::to_string(i));
  return sources;
}

// The phone's last token resumes once the flood is over; the host may still be
// closing what the flood left, so it may take a few tries.
bool resumesAfter(test::IoThreadPool& pool, const test::HostAnnouncement& host, Bytes& token) {
  for (int i = 0; i < 5; ++i) {
    const TimedResume attempt = timedResume(pool, host.tcpPort, host, token);
    if (attempt.resumed || !attempt.refusal.empty()) return attempt.resumed;
  }
  return false;
}

// A flood from `sources` addresses to a phone 20 ms away that takes 300 ms
// between its connection and its resume.
StrangerFlood fromManyAddresses(const char* name, FloodKind kind, double perSecond, std::size_t sources) {
  return {.name = name,
          .kind = kind,
          .perSecond = perSecond,
          .sources = sources,
          .phoneDelay = 20ms,
          .phoneBeforeResume = 300ms};
}

class HeadlessHostStrangerFlood : public ::testing::TestWithParam<StrangerFlood> {};

// The flood's strangers crowd out only each other: each is closed at once when
// evicted, without waiting for a TLS goodbye the sender never reads; what has sent
// nothing goes first, then what the source holding the most holds; and a phone
// has as many places as it needs to finish. No socket is used after its close.
TEST_P(HeadlessHostStrangerFlood, APhoneFromAnotherAddressIsAnsweredWithinThreeSecondsAtLeastFourTimesInFive) {
  const StrangerFlood& flood = GetParam();
  test::allowOpenFiles(8192);
  Host host(flood.hostOpenFiles);
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *host.announced);
  std::optional<test::DelayingProxy> proxy;
  if (flood.phoneDelay > 0ms) proxy.emplace(host.announced->tcpPort, flood.phoneDelay);
  const std::uint16_t phonePort = proxy ? proxy->port() : host.announced->tcpPort;

  test::PacedFlood sender({.port = host.announced->tcpPort,
                           .kind = flood.kind,
                           .perSecond = flood.perSecond,
                           .sources = floodSources(flood.sources)});
  // The host has met the flood before the phone's first try.
  std::this_thread::sleep_for(500ms);
  const Tries tries = tryFor(pool, phonePort, *host.announced, token, 6s, 100ms, flood.phoneBeforeResume);
  const std::size_t opened = sender.stop();
  std::fprintf(stderr, "%s: %zu connections; the phone was answered within 3 s %d times of %d\n", flood.name, opened,
               tries.answeredInTime, tries.made);
  EXPECT_TRUE(tries.refusals.empty()) << tries.refusals.front();
  EXPECT_GE(tries.answeredInTime * 5, tries.made * 4);
  EXPECT_GT(opened, static_cast<std::size_t>(flood.perSecond * 3)) << "the flood was not one";
  EXPECT_TRUE(resumesAfter(pool, *host.announced, token));
  const test::HeadlessHostProcess::Lines output = host.process.lines(Stream::output);
  EXPECT_EQ(
      std::count_if(output.begin(), output.end(),
                    [](const std::string& line) { return line.find("Bad file descriptor") != std::string::npos; }),
      0);
}

// Under the sanitizers the host takes a few hundred silent connections a second
// and some hundred that begin TLS, a plain host thousands: the rates here stay
// well within what the sanitized host takes, and each case still shows its
// fault. A limit of 128 files leaves a cap that a second of goodbyes to strangers
// who never read fills at 60 a second, as 1,024 does at 500 with a plain host.
// From many addresses, each holding as few as the phone's, the phone's connection
// was once the oldest of equals when sixteen newer ones had come before its
// first message, two trips after its connection and whatever the phone takes in
// between: a phone that takes 300 ms meets sixteen newer strangers at 60 a
// second, as one that takes nothing meets them at some 400, more than the
// sanitized host begins TLS for on a busy machine.
INSTANTIATE_TEST_SUITE_P(
    Floods, HeadlessHostStrangerFlood,
    ::testing::Values(
        StrangerFlood{.name = "ClientHelloThenStallAt60PerSecond",
                      .kind = FloodKind::clientHelloThenStall,
                      .perSecond = 60,
                      .hostOpenFiles = 128},
        StrangerFlood{
            .name = "SlowlorisAt60PerSecond", .kind = FloodKind::slowloris, .perSecond = 60, .hostOpenFiles = 128},
        StrangerFlood{.name = "SilentAt200PerSecondToAPhone50msAway",
                      .kind = FloodKind::silent,
                      .perSecond = 200,
                      .phoneDelay = 50ms},
        fromManyAddresses("SilentFrom250AddressesAt100PerSecondToAPhone20msAway", FloodKind::silent, 100, 250),
        fromManyAddresses("SilentFrom16AddressesAt100PerSecondToAPhone20msAway", FloodKind::silent, 100, 16),
        fromManyAddresses("ClientHelloThenStallFrom250AddressesAt60PerSecondToAPhone20msAway",
                          FloodKind::clientHelloThenStall, 60, 250)),
    [](const ::testing::TestParamInfo<StrangerFlood>& info) { return info.param.name; });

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
