// Floods from one machine or from many (loopback addresses of their own, also a
// new one for each connection) against the headless host while paired phones
// come from another: the flood costs the phones no more than a try now and then.
// Connections that begin TLS and stall, that send a byte and stall, that trickle
// a byte a second, that finish TLS and drip a record that never completes, or
// that say nothing, to phones near and far, also through a proxy that connects
// before the phone speaks, and from a new address at each try; a host allowed
// few descriptors; a phone that comes again and again without saying hello; a
// stop in the middle of a flood; an admitted phone's heartbeats during a flood
// of handshakes; a stranger's oversized frame; and the host's memory under every
// kind of flood.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Support/FileDescriptor.hpp"
#include "HeadlessHost/ConnectionFlood.hpp"
#include "HeadlessHost/DelayingProxy.hpp"
#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "HeadlessHost/PacedFlood.hpp"
#include "HeadlessHost/ProgramUserHost.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "support/AcceptQueue.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/PeakMemory.hpp"
#include "support/TestTlsClient.hpp"
#include "support/TlsClientHello.hpp"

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

// The host as the product runs, as an ordinary user.
struct Host {
  // `environment` adds to the host's, as HeadlessHostProcess takes it.
  explicit Host(std::optional<rlim_t> openFiles = std::nullopt, std::vector<std::string> environment = {})
      : running({"--tcp-port=0", "--udp-port=0"}, withBase(std::move(environment)), openFiles),
        announced(test::waitForAnnouncement(process, 20s)) {}

  static std::vector<std::string> withBase(std::vector<std::string> environment) {
    environment.insert(environment.begin(), {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                             "WENDREL_HOST_UI_TEST_PERMISSIONS"});
    return environment;
  }

  test::ProgramUserHost running;
  test::HeadlessHostProcess& process = running.process;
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

// For StrangerFlood::sources: every connection comes from an address of its own.
constexpr std::size_t kANewAddressEach = 0;

struct StrangerFlood {
  const char* name;
  FloodKind kind;
  double perSecond;
  // How many loopback addresses it comes from (or kANewAddressEach).
  std::size_t sources = 1;
  // How far the phone is, each way, and how long it takes between its
  // connection and its resume; whether it comes through a relay that connects
  // to the host at once and passes the phone's bytes later, as a proxy does.
  std::chrono::milliseconds phoneDelay{};
  std::chrono::milliseconds phoneBeforeResume{};
  bool throughAProxy = false;
  // Whether the relay's connections each come from an address the host has
  // never seen (the phone paired from 127.0.0.1), so that no address of the
  // phone's has standing.
  bool phoneFromNewAddresses = false;
  // How long the flood runs before the phone's first try.
  std::chrono::milliseconds floodAhead = 500ms;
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

// What a flood of `count` sources comes from: kFloodSource alone, 127.0.2.1 on,
// or none, and then the sender gives each connection a new address.
std::vector<std::string> floodSourcesFor(std::size_t count) {
  if (count == kANewAddressEach) return {};
  return count == 1 ? std::vector{kFloodSource} : floodSources(count);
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

// The same from `sources` addresses (one: kFloodSource) to a phone 20 ms away
// through a proxy, which resumes as soon as it is connected, once the flood has
// run for 5 s.
StrangerFlood toAPhoneThroughAProxy(const char* name, FloodKind kind, double perSecond, std::size_t sources) {
  return {.name = name,
          .kind = kind,
          .perSecond = perSecond,
          .sources = sources,
          .phoneDelay = 20ms,
          .throughAProxy = true,
          .floodAhead = 5s};
}

class HeadlessHostStrangerFlood : public ::testing::TestWithParam<StrangerFlood> {};

// The flood's strangers crowd out only each other: each is closed at once when
// evicted, without waiting for a TLS goodbye the sender never reads; what has sent
// no whole TLS record for half a second goes first, then whatever has kept the
// host waiting longest since its last step (of its handshake, or a whole frame
// after it: the bytes of a record that never completes are none); the address
// the phone was admitted from has its TLS openings before addresses never
// admitted, and a few places they cannot take; and a phone, which answers within
// a round trip at each step, has as many places as it needs to finish. No socket
// is used after its close.
TEST_P(HeadlessHostStrangerFlood, APhoneFromAnotherAddressIsAnsweredWithinThreeSecondsAtLeastFourTimesInFive) {
  const StrangerFlood& flood = GetParam();
  test::allowOpenFiles(8192);
  Host host(flood.hostOpenFiles);
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *host.announced);
  std::optional<test::DelayingProxy> proxy;
  if (flood.phoneDelay > 0ms) {
    using Proxy = test::DelayingProxy;
    proxy.emplace(host.announced->tcpPort, flood.phoneDelay,
                  flood.throughAProxy ? Proxy::Connect::atOnce : Proxy::Connect::withFirstBytes,
                  flood.phoneFromNewAddresses ? Proxy::From::aNewAddressEach : Proxy::From::localhost);
  }
  const std::uint16_t phonePort = proxy ? proxy->port() : host.announced->tcpPort;

  test::PacedFlood sender({.port = host.announced->tcpPort,
                           .kind = flood.kind,
                           .perSecond = flood.perSecond,
                           .sources = floodSourcesFor(flood.sources)});
  // The host has met the flood before the phone's first try.
  std::this_thread::sleep_for(flood.floodAhead);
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
// sanitized host begins TLS for on a busy machine. Through a proxy that connects
// at once, the phone's connection was once the only one that had sent nothing
// for the 20 ms its first bytes took, and the next arrival closed it once the
// 127 waiting places were taken: a flood of a few dozen a second shows it once
// it has filled them (40 a second do before the phone's first try; 25 did not
// always), and the sanitized host takes each of these on a busy machine.
// A host of 128 files has some 55 places for strangers in TLS: connections that
// finish their handshake and then drip a record a byte every 20 ms fill them in
// some 6 s at only 10 a second from 250 addresses, and each once looked fresh for
// ever, so the phone, silent for a round trip, was the stalest and went at the
// next arrival. The address a phone was admitted from now keeps it a place
// whatever the others have done; a phone whose every try comes from a new
// address has only its own steps to stand on, and shows the drip alone. Such a
// host begins some 140 handshakes a second, the sanitized one fewer on a busy
// machine: ClientHellos at 200 a second, each from an address never seen, once
// went before the phone's at every opening and kept it out.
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
                          FloodKind::clientHelloThenStall, 60, 250),
        toAPhoneThroughAProxy("OneByteFrom250AddressesAt100PerSecondToAPhoneThroughAProxy", FloodKind::oneByteThenStall,
                              100, 250),
        toAPhoneThroughAProxy("ClientHelloThenStallFrom250AddressesAt40PerSecondToAPhoneThroughAProxy",
                              FloodKind::clientHelloThenStall, 40, 250),
        toAPhoneThroughAProxy("OneByteFromOneAddressAt100PerSecondToAPhoneThroughAProxy", FloodKind::oneByteThenStall,
                              100, 1),
        StrangerFlood{.name = "TlsThenDripFrom250AddressesAt10PerSecondToAPhone100msAwayThroughAProxy",
                      .kind = FloodKind::tlsThenDrip,
                      .perSecond = 10,
                      .sources = 250,
                      .phoneDelay = 50ms,
                      .throughAProxy = true,
                      .floodAhead = 7s,
                      .hostOpenFiles = 128},
        StrangerFlood{.name = "TlsThenDripFrom250AddressesAt10PerSecondToAPhone100msAwayFromANewAddressEachTry",
                      .kind = FloodKind::tlsThenDrip,
                      .perSecond = 10,
                      .sources = 250,
                      .phoneDelay = 50ms,
                      .throughAProxy = true,
                      .phoneFromNewAddresses = true,
                      .floodAhead = 7s,
                      .hostOpenFiles = 128},
        StrangerFlood{.name = "ClientHelloThenStallEachFromANewAddressAt200PerSecondToAPhone100msAwayThroughAProxy",
                      .kind = FloodKind::clientHelloThenStall,
                      .perSecond = 200,
                      .sources = kANewAddressEach,
                      .phoneDelay = 50ms,
                      .throughAProxy = true,
                      .hostOpenFiles = 128}),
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

// `count` TCP connections to 127.0.0.1:`port` from `source`, silent.
std::vector<FileDescriptor> connectionsFrom(const std::string& source, std::uint16_t port, std::size_t count) {
  std::vector<FileDescriptor> connections;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(port);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  for (std::size_t i = 0; i < count; ++i) {
    FileDescriptor connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setsockopt(connection.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (::bind(connection.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0) {
      ADD_FAILURE() << "could not connect from " << source;
      break;
    }
    connections.push_back(std::move(connection));
  }
  return connections;
}

// When each of `strangers` first has bytes to read (the host's answer to its
// ClientHello), until all have or `timeout` has passed; a stranger never
// answered counts as answered at the end.
std::vector<Clock::time_point> firstAnswers(const std::vector<FileDescriptor>& strangers, Clock::duration timeout) {
  std::vector<pollfd> waiting;
  for (const FileDescriptor& stranger : strangers) waiting.push_back({stranger.get(), POLLIN, 0});
  std::vector<Clock::time_point> answered(strangers.size(), Clock::time_point::max());
  std::size_t left = strangers.size();
  for (const auto end = Clock::now() + timeout; left > 0 && Clock::now() < end;) {
    if (::poll(waiting.data(), waiting.size(), 10) <= 0) continue;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].fd < 0 || waiting[i].revents == 0) continue;
      answered[i] = now;
      waiting[i].fd = -1;
      --left;
    }
  }
  const auto end = Clock::now();
  for (auto& time : answered) time = std::min(time, end);
  return answered;
}

// An admitted phone's commands do not wait for strangers' handshakes: in waves,
// strangers from one address that the host has accepted all send a TLS
// ClientHello at once, and the phone's heartbeat right behind them is answered
// after a turn of handshake work or so, never after all of them: before a
// quarter of the wave has had the host's answer, however fast the machine. One
// wave in ten may meet a machine busy elsewhere.
TEST(HeadlessHostStrangers, AnAdmittedPhonesHeartbeatsAreAnsweredBeforeTheWavesOfHandshakesThatCameFirst) {
  constexpr std::size_t kWave = 120;
  constexpr int kWaves = 10;
  test::allowOpenFiles(8192);
  Host host;
  ASSERT_TRUE(host.announced.has_value());
  const std::uint16_t port = host.announced->tcpPort;
  test::IoThreadPool pool(2);
  std::shared_ptr<test::TestPhone> phone = pool.run([&]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    auto paired = co_await test::TestPhone::paired(host.announced->code);
    co_await paired->hello();
    co_await paired->next();  // the host state
    co_return paired;
  });

  const Bytes hello = test::tlsClientHello();
  std::vector<Clock::duration> answers;
  int inTime = 0;
  for (std::uint64_t wave = 1; wave <= kWaves; ++wave) {
    const std::vector<FileDescriptor> strangers = connectionsFrom(kFloodSource, port, kWave);
    EXPECT_TRUE(test::eventually([&] { return test::acceptQueueLength(port) == 0; }));
    std::this_thread::sleep_for(100ms);
    for (const FileDescriptor& stranger : strangers) ::send(stranger.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
    std::vector<Clock::time_point> strangersAnswered;
    std::thread watching([&] { strangersAnswered = firstAnswers(strangers, 10s); });
    Clock::time_point phoneAnswered;
    pool.run([&]() -> asio::awaitable<void> {
      Vemora_V1_Envelope beat = test::phoneEnvelope(v1::MESSAGE_TYPE_HEARTBEAT);
      beat.mutable_heartbeat()->set_seq(wave);
      const auto sent = Clock::now();
      co_await phone->send(beat);
      Vemora_V1_Envelope answer;
      while (!answer.has_heartbeat() || answer.heartbeat().response_to_seq() != wave) {
        answer = co_await phone->next(5s);
      }
      phoneAnswered = Clock::now();
      answers.push_back(phoneAnswered - sent);
    });
    watching.join();
    const auto before = std::count_if(strangersAnswered.begin(), strangersAnswered.end(),
                                      [&](Clock::time_point time) { return time < phoneAnswered; });
    if (before <= static_cast<long>(kWave / 4)) ++inTime;
    std::fprintf(stderr, "wave %d: the heartbeat was answered after %ld of %zu strangers\n", static_cast<int>(wave),
                 static_cast<long>(before), kWave);
  }
  std::sort(answers.begin(), answers.end());
  const auto ms = [](Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); };
  std::fprintf(stderr, "heartbeats behind %zu ClientHellos answered in %.1f ms at the median, %.1f ms at most\n", kWave,
               ms(answers[answers.size() / 2]), ms(answers.back()));
  EXPECT_GE(inTime, kWaves - 1);
  pool.run([&]() -> asio::awaitable<void> { co_await phone->vanish(); });
}

// Until the host has sent its hello, a frame may be no longer than a phone's
// first messages could need: one that announces more ends its stranger before
// its body is read, while the rest of the body is still to come.
TEST(HeadlessHostStrangers, AStrangersFrameAboveTheBoundEndsItBeforeItsBodyIsRead) {
  Host host;
  ASSERT_TRUE(host.announced.has_value());
  test::IoThreadPool pool(2);
  std::shared_ptr<test::TestTlsClient> stranger;
  TaskHandle reading;
  const bool ended = pool.run([&]() -> asio::awaitable<bool> {
    stranger = co_await test::TestTlsClient::connect(host.announced->tcpPort);
    Bytes start;
    DataUtilities::appendUInt32BE(1'000'000, start);
    start.resize(start.size() + 1'000, 0x5A);
    co_await stranger->writeRaw(start);
    auto read = [stranger](TaskHandle) -> asio::awaitable<void> { co_await stranger->readUntilEnd(); };
    reading = spawnTask(pool.executor(), read);
    co_return co_await reading.finished().waitFor(5s);
  });
  pool.run([&]() -> asio::awaitable<void> {
    co_await stranger->vanish();
    co_await reading.finished().waitFor(10s);
  });
  EXPECT_TRUE(ended) << "the host still waits for the rest of the body";
  EXPECT_TRUE(host.process.waitForLine(Stream::output, [](const std::string& line) {
    return line.starts_with("tcp.connection.failed:") &&
           line.find("Invalid envelope length: 1000000 bytes.") != std::string::npos;
  }));
}

// Connections that finish TLS, announce a frame of 1,000,000 bytes, send all of it
// but the last thousand and stall, `perSecond` of them from 127.0.0.1, each held
// until the host closes it.
class HalfSentFrames {
 public:
  HalfSentFrames(std::uint16_t port, double perSecond)
      : task_(spawnTask(pool_.executor(), [=, this](TaskHandle self) { return run(port, perSecond, self); })) {}
  ~HalfSentFrames() { stop(); }
  HalfSentFrames(const HalfSentFrames&) = delete;
  HalfSentFrames& operator=(const HalfSentFrames&) = delete;

  // How many it opened.
  std::size_t stop() {
    if (std::exchange(stopped_, true)) return opened_;
    task_.cancel();
    pool_.run([&]() -> asio::awaitable<void> { co_await task_.finished().waitFor(10s); });
    pool_.stop();
    return opened_;
  }

 private:
  asio::awaitable<void> run(std::uint16_t port, double perSecond, TaskHandle self) {
    Bytes frame;
    DataUtilities::appendUInt32BE(1'000'000, frame);
    frame.resize(frame.size() + 999'000, 0x5A);
    const auto start = Clock::now();
    while (!self.isCancelled()) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(opened_ + 1) / perSecond));
      asio::steady_timer pause(co_await asio::this_coro::executor, due);
      co_await pause.async_wait(asio::use_awaitable);
      ++opened_;
      auto send = [port, frame, &held = held_](TaskHandle) -> asio::awaitable<void> {
        try {
          auto client = co_await test::TestTlsClient::connect(port);
          held.push_back(client);
          co_await client->writeRaw(frame);
        } catch (const std::exception&) {
          // Refused or cut: the host is done with it.
        }
      };
      spawnTask(pool_.executor(), send);
    }
  }

  test::IoThreadPool pool_{1};
  std::vector<std::shared_ptr<test::TestTlsClient>> held_;
  std::size_t opened_ = 0;
  bool stopped_ = false;
  TaskHandle task_;
};

struct MemoryFlood {
  const char* name;
  // Each paced flood comes from 250 addresses.
  std::vector<std::pair<FloodKind, double>> paced;
  double halfSentFramesPerSecond = 0;

  friend void PrintTo(const MemoryFlood& flood, std::ostream* out) { *out << flood.name; }
};

class HeadlessHostMemoryUnderFlood : public ::testing::TestWithParam<MemoryFlood> {};

// The plain host holds some 35 MB before any flood and stays under this whatever
// floods in (some 62 MB when every place is taken). Under the sanitizers it
// holds some 130 MB before, each block it takes is larger, and what it frees
// waits in a quarantine of 16 MB: there what is bounded is what the flood adds,
// some 60 MB when every place is taken, where half-sent frames once added
// hundreds of megabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresWhatTheFloodAdds = true;
constexpr long kMostMegabytes = 96;
#else
constexpr bool kMeasuresWhatTheFloodAdds = false;
constexpr long kMostMegabytes = 64;
#endif

// Whatever floods in, the host stays under about 64 MB: strangers take places
// only as far as its budget affords, and a stranger's frame is small.
TEST_P(HeadlessHostMemoryUnderFlood, TheHostStaysUnderItsBudget) {
  const MemoryFlood& flood = GetParam();
  test::allowOpenFiles(8192);
  Host host(20'000, {test::sanitizerOptionsForPeakMemory()});
  ASSERT_TRUE(host.announced.has_value());
  std::this_thread::sleep_for(1s);
  const long before = test::residentMegabytes(host.process.pid());
  std::size_t opened = 0;
  std::size_t mostDescriptors = 0;
  {
    std::vector<std::unique_ptr<test::PacedFlood>> senders;
    for (const auto& [kind, perSecond] : flood.paced) {
      senders.push_back(std::make_unique<test::PacedFlood>(
          test::PacedFloodOptions{host.announced->tcpPort, kind, perSecond, floodSources(250)}));
    }
    std::optional<HalfSentFrames> frames;
    if (flood.halfSentFramesPerSecond > 0) frames.emplace(host.announced->tcpPort, flood.halfSentFramesPerSecond);
    for (const auto end = Clock::now() + 8s; Clock::now() < end;) {
      std::this_thread::sleep_for(250ms);
      mostDescriptors = std::max(mostDescriptors, test::openDescriptors(host.process.pid()));
    }
    for (auto& sender : senders) opened += sender->stop();
    if (frames) opened += frames->stop();
  }
  const long peak = test::peakResidentMegabytes(host.process.pid());
  std::fprintf(stderr, "%s: %zu connections; host memory %ld MB before, %ld MB at its peak; at most %zu descriptors\n",
               flood.name, opened, before, peak, mostDescriptors);
  EXPECT_FALSE(host.process.waitForExit(0ms).has_value()) << "the host ended";
  if (kMeasuresWhatTheFloodAdds) {
    EXPECT_LT(peak - before, kMostMegabytes);
  } else {
    EXPECT_LT(peak, kMostMegabytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HeadlessHostMemoryUnderFlood,
    ::testing::Values(
        MemoryFlood{"OneByteThenStall", {{FloodKind::oneByteThenStall, 1000}}},
        MemoryFlood{"ClientHelloThenStall", {{FloodKind::clientHelloThenStall, 500}}},
        MemoryFlood{"HalfSentFrames", {}, 20},
        MemoryFlood{"AllAtOnce", {{FloodKind::oneByteThenStall, 1000}, {FloodKind::clientHelloThenStall, 500}}, 20}),
    [](const ::testing::TestParamInfo<MemoryFlood>& info) { return info.param.name; });

}  // namespace
}  // namespace vemora
