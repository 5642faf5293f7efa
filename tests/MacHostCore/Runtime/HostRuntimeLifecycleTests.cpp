// Starting, stopping and watching the runtime on free loopback ports.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

#include "Base/HostError.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Runtime/RuntimeTestBench.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::RuntimeBench;
using Texts = std::vector<std::string>;

// Attempts a TCP connect to the loopback address. It returns true only when something accepts on
// the port. A refused or failed connect leaves the error set.
bool tcpPortAcceptsConnections(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

// Binds a UDP socket to the given port and closes it on return. Success means no other socket held
// the port at that moment. Clearing v6_only first lets this one IPv6 socket cover both address
// families.
bool udpPortIsFree(std::uint16_t port) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v6());
  asio::error_code error;
  socket.set_option(asio::ip::v6_only(false), error);
  socket.bind({asio::ip::udp::v6(), port}, error);
  return !error;
}

TEST(HostRuntimeLifecycle, StartReturnsOneSnapshotAndTheStatusShowsIt) {
  RuntimeBench bench;
  // Before any start, the status holds no host identity and no pairing code.
  HostRuntimeStatus before = bench.runtime->latestStatus();
  EXPECT_FALSE(before.isRunning);
  EXPECT_FALSE(before.hostID.has_value());
  EXPECT_FALSE(before.qrPayload.has_value());

  HostRuntimeSnapshot first = bench.start();
  // A start on a runtime that is already running returns the same pairing window, so the payload
  // and expiry match the first call.
  HostRuntimeSnapshot second = bench.start();
  EXPECT_EQ(first.qrPayload, second.qrPayload);
  EXPECT_EQ(first.pairingExpiresAt, second.pairingExpiresAt);
  EXPECT_NE(first.tcpPort, 0);
  EXPECT_NE(first.udpPort, 0);
  // The host ID is carried as a text of exactly 32 characters.
  EXPECT_EQ(first.hostID.size(), 32u);

  // The QR payload is a pairing URL. Its fields must agree with the snapshot, and the name and
  // address come from the bench's test configuration.
  test::PairingCode code = test::parsePairingURL(first.qrPayload);
  EXPECT_EQ(code.hostID, first.hostID);
  EXPECT_EQ(code.hostPort, first.tcpPort);
  EXPECT_EQ(code.hostName, "Test Host");
  EXPECT_EQ(code.hostAddress, "127.0.0.1");

  HostRuntimeStatus status = bench.runtime->latestStatus();
  EXPECT_TRUE(status.isRunning);
  EXPECT_EQ(status.hostID, first.hostID);
  EXPECT_EQ(status.tcpPort, first.tcpPort);
  EXPECT_EQ(status.udpPort, first.udpPort);
  EXPECT_EQ(status.qrPayload, first.qrPayload);
  EXPECT_EQ(status.pairingExpiresAt, first.pairingExpiresAt);
  EXPECT_EQ(status.activeConnectionCount, 0);
  // The port reported in the snapshot has a live listener behind it.
  EXPECT_TRUE(tcpPortAcceptsConnections(first.tcpPort));
  // One listener: the second start published nothing new.
  EXPECT_EQ(bench.mdns.calls().size(), 1u);
}

// The soft default of open files (often 1,024) would leave a flood of
// connections and the host's own files to share little: a start raises it to the
// hard limit, in the tray application as in the headless host.
TEST(HostRuntimeLifecycle, AStartRaisesTheSoftLimitOfOpenFilesToTheHardOne) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // If the hard limit is 256 or lower, a soft limit of 256 is not below it, and the test could not
  // tell whether anything was raised.
  if (limit.rlim_max <= 256) GTEST_SKIP() << "a hard limit of " << limit.rlim_max << " leaves nothing to raise";
  rlimit lowered = limit;
  // The soft limit is lowered before the runtime exists, so only the start can bring it back up.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  RuntimeBench bench;
  bench.start();
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  // The original limits are put back after this check, so later tests in the same process run with
  // them.
  EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(HostRuntimeLifecycle, APortClashFailsTheStartAndFreesTheOtherPort) {
  asio::io_context io;
  // Port 0 lets the system choose a free TCP port. The acceptor keeps holding it for the whole
  // test, so the runtime's TCP listen must fail.
  asio::ip::tcp::acceptor occupied(io, {asio::ip::tcp::v4(), 0});
  std::uint16_t takenTcp = occupied.local_endpoint().port();
  std::uint16_t freeUdp = 0;
  {
    // The probe learns a free UDP port and releases it at the end of the block, so the runtime can
    // bind it before the TCP listen fails.
    asio::ip::udp::socket probe(io, {asio::ip::udp::v4(), 0});
    freeUdp = probe.local_endpoint().port();
  }

  test::TemporaryDirectory state;
  HostConfiguration configuration = test::testConfiguration(state.path());
  configuration.tcpPort = takenTcp;
  configuration.udpPort = freeUdp;
  RuntimeBench bench(HostRuntime::defaultHandshakeLimits, configuration);
  try {
    // The start must throw. The FAIL line is reached only if it returns.
    bench.start();
    FAIL() << "the start should fail";
  } catch (const HostError& error) {
    EXPECT_EQ(error.kind(), HostErrorKind::transportUnavailable);
    // The message names the TCP port that could not be opened.
    EXPECT_TRUE(error.message().starts_with("Could not listen on TCP port " + std::to_string(takenTcp)));
  }
  EXPECT_FALSE(bench.runtime->latestStatus().isRunning);
  // The UDP port the runtime had bound must be free again after the failed start, and nothing was
  // advertised.
  EXPECT_TRUE(udpPortIsFree(freeUdp));
  EXPECT_EQ(bench.mdns.calls(), Texts{});
}

TEST(HostRuntimeLifecycle, StoppingWithoutAPhoneIsImmediateAndLeavesNothingListening) {
  RuntimeBench bench;
  HostRuntimeSnapshot snapshot = bench.start();
  auto began = std::chrono::steady_clock::now();
  // The stop is allowed up to 1 s, but with no phone connected there is no goodbye to wait for.
  bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->stopGracefully(1s); });
  // Well below the 1 s a goodbye may take: nothing was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
  EXPECT_FALSE(tcpPortAcceptsConnections(snapshot.tcpPort));
  EXPECT_TRUE(udpPortIsFree(snapshot.udpPort));

  HostRuntimeStatus status = bench.runtime->latestStatus();
  EXPECT_FALSE(status.isRunning);
  // After a stop, the status reports not running but keeps the host ID and the last pairing
  // payload.
  EXPECT_EQ(status.hostID, snapshot.hostID);
  EXPECT_EQ(status.qrPayload, snapshot.qrPayload);
  // The last mDNS call withdraws the service published at start, which is named by host name and
  // TCP port.
  EXPECT_EQ(bench.mdns.calls().back(), "stop(local. _vemora._tcp. Test Host " + std::to_string(snapshot.tcpPort) + ")");

  // Nothing the runtime started keeps it alive once it is released.
  std::weak_ptr<HostRuntime> released = bench.runtime;
  // The bench drops its reference. The check polls because work still finishing on the pool
  // threads may release the runtime after reset returns.
  bench.runtime.reset();
  EXPECT_TRUE(test::eventually([&] { return released.expired(); }));
}

TEST(HostRuntimeLifecycle, AStartAfterAStopOpensANewWindowAndRestartsTheHostState) {
  RuntimeBench bench;
  HostRuntimeSnapshot first = bench.start();
  // Pushing a locked state and waiting for its diagnostic line makes sure the host state really
  // changed before the stop.
  bench.platform.lockState->feed.push(HostLockState::locked);
  EXPECT_TRUE(bench.platform.diagnostics->waitForCalls(1));
  bench.runtime->stop();
  // A second stop on a stopped runtime is accepted without error.
  bench.runtime->stop();
  // The lock state reads unlocked again before the restart, so the fresh host state should report
  // unlocked.
  bench.platform.lockState->feed.set(HostLockState::unlocked);
  HostRuntimeSnapshot second = bench.start();
  // A restart opens a new pairing window, with a different payload, but keeps the stored host ID.
  EXPECT_NE(first.qrPayload, second.qrPayload);
  EXPECT_EQ(first.hostID, second.hostID);

  auto phone = bench.pairedPhone(second);
  Vemora_V1_Envelope state = bench.next(phone);
  // State version 1 shows the host state was rebuilt on restart rather than continued from the
  // locked change made before the stop.
  EXPECT_EQ(state.host_state().state_version(), 1u);
  EXPECT_EQ(state.host_state().lock_state(), v1::LOCK_STATE_UNLOCKED);
}

TEST(HostRuntimeLifecycle, AdvertisesWithTheTxtRecordAndFollowsTheDiscoverySwitch) {
  RuntimeBench bench;
  // With advertising off before the start, the start publishes nothing.
  bench.runtime->setMdnsAdvertisingEnabled(false);
  HostRuntimeSnapshot snapshot = bench.start();
  EXPECT_EQ(bench.mdns.calls(), Texts{});

  std::string service = "local. _vemora._tcp. Test Host " + std::to_string(snapshot.tcpPort);
  // This is the recording publisher's text for a publish: domain, service type, host name and
  // port, then the TXT entries.
  std::string published = "publish(" + service + " host_id=" + snapshot.hostID + " protocol=4 platform=macOS)";
  bench.runtime->setMdnsAdvertisingEnabled(true);
  // Enabling twice still gives a single publish, because the second call changes nothing.
  bench.runtime->setMdnsAdvertisingEnabled(true);
  EXPECT_EQ(bench.mdns.calls(), Texts{published});
  bench.runtime->setMdnsAdvertisingEnabled(false);
  // Turning advertising off and on again withdraws and then republishes, which gives three
  // recorded calls.
  bench.runtime->setMdnsAdvertisingEnabled(true);
  EXPECT_EQ(bench.mdns.calls(), (Texts{published, "stop(" + service + ")", published}));
}

TEST(HostRuntimeLifecycle, ALockChangeIsRecordedWithItsVersion) {
  RuntimeBench bench;
  bench.start();
  bench.platform.lockState->feed.push(HostLockState::unlocked);  // unchanged: nothing happens
  bench.platform.lockState->feed.push(HostLockState::locked);
  ASSERT_TRUE(bench.platform.diagnostics->waitForCalls(1));
  // Version 2 is one above the start's version 1. The earlier unchanged unlocked push did not
  // raise it.
  EXPECT_EQ(bench.platform.diagnostics->calls(), Texts{"host.lock_state.changed:state=locked:version=2"});
}

TEST(HostRuntimeLifecycle, PairingCodeCanBeRefreshedAndCancelled) {
  RuntimeBench bench;
  HostRuntimeSnapshot started = bench.start();
  // The refresh runs as a coroutine on the bench and returns a snapshot that carries a new
  // payload.
  HostRuntimeSnapshot refreshed = bench.run(
      [&]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await bench.runtime->refreshPairingWindow(); });
  EXPECT_NE(refreshed.qrPayload, started.qrPayload);
  EXPECT_EQ(bench.runtime->latestStatus().qrPayload, refreshed.qrPayload);
  // A start on the running runtime now returns the refreshed window, not the original one.
  EXPECT_EQ(bench.start().qrPayload, refreshed.qrPayload);

  bench.run([&]() -> asio::awaitable<void> { co_await bench.runtime->cancelPairingWindow(); });
  HostRuntimeStatus status = bench.runtime->latestStatus();
  // Cancelling clears both the code and its expiry while the host ID stays the same.
  EXPECT_FALSE(status.qrPayload.has_value());
  EXPECT_FALSE(status.pairingExpiresAt.has_value());
  EXPECT_EQ(status.hostID, started.hostID);
}

// The phone cannot decode an envelope or a pairing code holding text that is
// not UTF-8, so a computer name in another encoding reaches it repaired.
TEST(HostRuntimeLifecycle, AComputerNameThatIsNotUtf8ReachesThePhoneRepaired) {
  test::TemporaryDirectory state;
  HostConfiguration configuration = test::testConfiguration(state.path());
  configuration.hostName = "Caf\xE9 \xFF";
  // This is the text expected after repair. The pairing code, the mDNS service name and the hello
  // reply must all carry it.
  const std::string repaired = "Caf\xEF\xBF\xBD \xEF\xBF\xBD";
  RuntimeBench bench(HostRuntime::defaultHandshakeLimits, configuration);
  HostRuntimeSnapshot snapshot = bench.start();
  EXPECT_EQ(test::parsePairingURL(snapshot.qrPayload).hostName, repaired);
  // The publish call must begin with the repaired name right after the service type.
  EXPECT_EQ(bench.mdns.calls().at(0).find("publish(local. _vemora._tcp. " + repaired + " "), 0u);

  auto phone = bench.run([&]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    test::PairingCode code = test::parsePairingURL(snapshot.qrPayload);
    // The phone connects pinned to the key hash taken from the pairing code, then pairs with that
    // same code.
    auto connected = co_await test::TestPhone::connect(snapshot.tcpPort, code.spkiSHA256);
    co_await connected->pair(code);
    // The hello reply carries the repaired device name as well.
    EXPECT_EQ((co_await connected->hello()).host_device_name(), repaired);
    co_return connected;
  });
  // A host state as the first pushed message shows the session works with the repaired name.
  EXPECT_EQ(bench.next(phone).msg_type(), v1::MESSAGE_TYPE_HOST_STATE);
}

// A stop that comes while the pairing code is being refreshed wins: the runtime
// stays stopped, and the next start listens again.
TEST(HostRuntimeLifecycle, ARefreshOvertakenByAStopLeavesTheRuntimeStopped) {
  RuntimeBench bench;
  // There are twenty rounds, and each sleeps 150 µs longer than the last (0, 150, … 2850 µs). This
  // makes the stop land at different points of the refresh.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(tcpPortAcceptsConnections(bench.start().tcpPort));
    auto refresh = [&]() -> asio::awaitable<void> {
      try {
        co_await bench.runtime->refreshPairingWindow();
      } catch (const HostError& error) {
        // If the stop overtakes the refresh, the refresh fails with transportUnavailable.
        // Otherwise it returns normally, and either outcome is accepted.
        EXPECT_EQ(error.kind(), HostErrorKind::transportUnavailable);
      }
    };
    std::future<void> refreshed = asio::co_spawn(bench.pool.executor(), refresh, asio::use_future);
    std::this_thread::sleep_for(std::chrono::microseconds(150 * round));
    bench.runtime->stop();
    // The test waits for the refresh to finish, whichever way it ended, before reading the status.
    refreshed.get();
    HostRuntimeStatus status = bench.runtime->latestStatus();
    // Whatever order the two ran in, the status must match reality: it reports running only if the
    // TCP port really listens.
    EXPECT_EQ(status.isRunning, tcpPortAcceptsConnections(status.tcpPort));
  }
  // After all the races, a plain start must still get a listening port.
  EXPECT_TRUE(tcpPortAcceptsConnections(bench.start().tcpPort));
}

// Advertising is published outside the lock every handshake takes, so a slow
// publisher holds up no phone.
TEST(HostRuntimeLifecycle, ASlowAdvertisementHoldsUpNoHandshake) {
  RuntimeBench bench;
  // Advertising stays off through the start, so the only publish is the one held below.
  bench.runtime->setMdnsAdvertisingEnabled(false);
  HostRuntimeSnapshot snapshot = bench.start();
  auto first = bench.pairedPhone(snapshot);
  bench.next(first);

  // From now on, the recording publisher blocks inside publish until it is released.
  bench.mdns.holdPublishing();
  // Enabling runs on its own thread because it blocks in the held publish.
  std::thread enabling([&] { bench.runtime->setMdnsAdvertisingEnabled(true); });
  // The guard releases the publisher and joins the thread on every exit, including a failed
  // ASSERT. A std::thread still joinable at destruction would call std::terminate.
  struct Release {
    test::RecordingMdns& mdns;
    std::thread& thread;
    ~Release() {
      mdns.releasePublishing();
      thread.join();
    }
  } release{bench.mdns, enabling};
  // This waits until the publish has begun, so the handshake below runs while the publish is held.
  ASSERT_TRUE(bench.mdns.waitForCalls(1));

  // A second phone resumes with the first phone's session token. It must reach its host state
  // while the publish is still blocked.
  auto second = bench.resumedPhone(snapshot, first->sessionToken);
  EXPECT_EQ(bench.next(second).msg_type(), v1::MESSAGE_TYPE_HOST_STATE);
}

TEST(HostRuntimeLifecycle, RefreshingAStoppedRuntimeStartsIt) {
  RuntimeBench bench;
  // Refreshing a runtime that was never started starts it and returns that start's snapshot.
  HostRuntimeSnapshot snapshot = bench.run(
      [&]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await bench.runtime->refreshPairingWindow(); });
  EXPECT_TRUE(bench.runtime->latestStatus().isRunning);
  EXPECT_EQ(bench.runtime->latestStatus().qrPayload, snapshot.qrPayload);
}

}  // namespace
}  // namespace vemora
