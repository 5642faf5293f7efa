// The two listeners on loopback: what a phone can connect with, what a second
// host on the same ports meets, what stop frees, and how datagrams are handed on.
#include "MacHostCore/Transport/HostTransportServer.hpp"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/ssl/error.hpp>

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/WithLock.hpp"
#include "TransportTestSupport.hpp"
#include "support/AcceptQueue.hpp"
#include "support/Eventually.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/RunCommand.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using test::expectHostError;
using test::expectSystemError;
using test::smallEnvelope;

void sendDatagram(const std::string& address, std::uint16_t port, const std::string& text) {
  asio::io_context io;
  const udp::endpoint host(asio::ip::make_address(address), port);
  udp::socket socket(io, host.protocol());
  socket.send_to(asio::buffer(text), host);
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A phone's round trip through `channel`: proves a listener's connection still works.
asio::awaitable<std::uint64_t> echoThrough(test::Connection connection, std::uint64_t requestID) {
  co_await connection.client->sendEnvelope(smallEnvelope(requestID));
  const Vemora_V1_Envelope received = co_await connection.channel->receiveEnvelope();
  co_return received.request_id();
}

// A plain TCP connection to the listener on `port` that sends nothing.
tcp::socket silentConnection(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// This process's listening socket on `port`, found among its descriptors; -1 when
// there is none.
int listeningSocketOn(std::uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in6 address{};
    socklen_t addressSize = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
        ntohs(address.sin6_port) == port) {
      return fd;
    }
  }
  return -1;
}

class HostTransportServerTest : public test::ServerFixture {};

TEST_F(HostTransportServerTest, OnlyTls12AndNewerClientsCompleteTheHandshake) {
  start();
  pool.run([&]() -> asio::awaitable<void> {
    test::TestTlsClientOptions tls11;
    tls11.maximumVersion = TLS1_1_VERSION;
    tls11.cipherList = "DEFAULT@SECLEVEL=0";
    bool refused = false;
    try {
      co_await test::TestTlsClient::connect(server.tcpPort(), tls11);
    } catch (const asio::system_error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    // The host's side of the refused connection fails its first receive with the TLS error.
    std::shared_ptr<HostRuntimeChannel> refusedChannel = co_await nextChannel();
    auto receive = [refusedChannel] { return refusedChannel->receiveEnvelope(); };
    const asio::error_code error = co_await expectSystemError(receive);
    EXPECT_EQ(error.category(), asio::error::get_ssl_category()) << error.message();
    refusedChannel->close();

    test::TestTlsClientOptions tls12;
    tls12.minimumVersion = TLS1_2_VERSION;
    tls12.maximumVersion = TLS1_2_VERSION;
    test::Connection connection = co_await connect(tls12);
    EXPECT_EQ(connection.client->peer().protocolVersion, TLS1_2_VERSION);
    EXPECT_EQ(connection.client->peer().signatureTypeNid, EVP_PKEY_EC);
    EXPECT_EQ(connection.client->peer().certificateDER, identity.certificate);
    EXPECT_EQ(co_await echoThrough(connection, 5), 5u);
  });
}

TEST_F(HostTransportServerTest, TheOpensslClientIsRefusedTls11AndServedTls12) {
  start();
  const std::string client = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(server.tcpPort());
  // Without the lowered security level the client itself would refuse TLS 1.1.
  const test::CommandResult tls11 = test::runCommand(client + " -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' </dev/null 2>&1");
  EXPECT_NE(tls11.exitStatus, 0) << tls11.output;
  const test::CommandResult tls12 = test::runCommand(client + " -tls1_2 </dev/null 2>&1");
  EXPECT_EQ(tls12.exitStatus, 0) << tls12.output;
  EXPECT_NE(tls12.output.find("Protocol  : TLSv1.2"), std::string::npos) << tls12.output;
  EXPECT_NE(tls12.output.find("Peer signature type: ECDSA"), std::string::npos) << tls12.output;
}

TEST_F(HostTransportServerTest, AStartThatFailsLeavesNothingBoundAndTheOtherHostRunning) {
  start();
  struct Case {
    const char* name;
    HostConfiguration configuration;
    HostIdentity identity;
    HostError expected;
    // The port of the other protocol, which must be free again afterwards.
    std::uint16_t freedPort;
    bool freedPortIsTcp;
  };
  auto configured = [](std::uint16_t tcpPort, std::uint16_t udpPort) {
    HostConfiguration configuration;
    configuration.tcpPort = tcpPort;
    configuration.udpPort = udpPort;
    return configuration;
  };
  const std::uint16_t freeUdp = test::freePort<udp>();
  const std::uint16_t freeTcp = test::freePort<tcp>();
  const std::string takenTcp = std::to_string(server.tcpPort());
  const std::string takenUdp = std::to_string(server.udpPort());
  const std::vector<Case> cases = {
      {"TCP port taken", configured(server.tcpPort(), freeUdp), identity,
       HostError::transportUnavailable("Could not listen on TCP port " + takenTcp + ": Address already in use."),
       freeUdp, false},
      {"UDP port taken", configured(freeTcp, server.udpPort()), identity,
       HostError::transportUnavailable("Could not listen on UDP port " + takenUdp + ": Address already in use."),
       freeTcp, true},
      {"no TLS identity", configured(0, freeUdp), HostIdentity{},
       HostError::identityUnavailable("Could not adapt SecIdentity for Network.framework."), freeUdp, false},
  };
  auto ignoreConnection = [](std::shared_ptr<HostRuntimeChannel>,
                             std::shared_ptr<StrangerLimit::Slot>) -> asio::awaitable<void> { co_return; };
  auto ignorePacket = [](Bytes) -> asio::awaitable<void> { co_return; };
  for (const Case& c : cases) {
    HostTransportServer second(pool.executor());
    try {
      second.start(c.configuration, c.identity, ignoreConnection, ignorePacket, strangerCapacity);
      ADD_FAILURE() << c.name << ": started";
    } catch (const HostError& error) {
      EXPECT_EQ(error, c.expected) << c.name;
    }
    EXPECT_EQ(second.tcpPort(), 0) << c.name;
    EXPECT_EQ(second.udpPort(), 0) << c.name;
    EXPECT_TRUE(c.freedPortIsTcp ? test::portIsFree<tcp>(c.freedPort) : test::portIsFree<udp>(c.freedPort)) << c.name;
  }

  // The host that held the ports first goes on undisturbed.
  sendDatagram("127.0.0.1", server.udpPort(), "still here");
  pool.run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(textOf(co_await nextDatagram()), "still here");
    test::Connection connection = co_await connect();
    EXPECT_EQ(co_await echoThrough(connection, 8), 8u);
  });
}

TEST_F(HostTransportServerTest, StopFreesBothPortsAtOnceAndLeavesAcceptedConnectionsOpen) {
  HostTransportServer neverStarted(pool.executor());
  neverStarted.stop();
  neverStarted.stop();

  start();
  const std::uint16_t tcpPort = server.tcpPort();
  const std::uint16_t udpPort = server.udpPort();
  test::Connection connection = pool.run([&] { return connect(); });
  server.stop();
  server.stop();
  EXPECT_EQ(server.tcpPort(), 0);
  EXPECT_EQ(server.udpPort(), 0);

  // A restarted host binds the same ports at once, even while a connection
  // accepted on the old listener still uses its TCP port.
  HostTransportServer restarted(pool.executor());
  HostConfiguration configuration;
  configuration.tcpPort = tcpPort;
  configuration.udpPort = udpPort;
  auto ignoreConnection = [](std::shared_ptr<HostRuntimeChannel>,
                             std::shared_ptr<StrangerLimit::Slot>) -> asio::awaitable<void> { co_return; };
  auto ignorePacket = [](Bytes) -> asio::awaitable<void> { co_return; };
  restarted.start(configuration, identity, ignoreConnection, ignorePacket, strangerCapacity);
  EXPECT_EQ(restarted.tcpPort(), tcpPort);
  EXPECT_EQ(restarted.udpPort(), udpPort);

  EXPECT_EQ(pool.run([&] { return echoThrough(connection, 4); }), 4u);
}

TEST_F(HostTransportServerTest, DatagramsAreHandledOneAfterAnotherInArrivalOrderSkippingEmptyOnes) {
  std::mutex mutex;
  int running = 0;
  int mostRunningAtOnce = 0;
  std::vector<std::string> started;
  OneShot<void> releaseFirst;
  auto [handled, handledContinuation] = AsyncStream<std::string>::makeStream();
  onUdpPacket = [&, handledContinuation](Bytes datagram) -> asio::awaitable<void> {
    const std::string text = textOf(datagram);
    withLock(mutex, [&] {
      mostRunningAtOnce = std::max(mostRunningAtOnce, ++running);
      started.push_back(text);
    });
    if (text == "first") co_await releaseFirst.wait();
    withLock(mutex, [&] { --running; });
    handledContinuation.yield(text);
  };
  start();

  for (const char* text : {"first", "", "second", "third"}) sendDatagram("127.0.0.1", server.udpPort(), text);
  pool.run([&]() -> asio::awaitable<void> {
    // While the first handler has not returned, nothing else is received.
    co_await sleepFor(200ms, TaskHandle());
    EXPECT_EQ(withLock(mutex, [&] { return started; }), std::vector<std::string>{"first"});
    releaseFirst.set();
    for (const char* expected : {"first", "second", "third"}) EXPECT_EQ(co_await handled.next(), expected);
  });

  // The same socket serves IPv6.
  sendDatagram("::1", server.udpPort(), "over IPv6");
  pool.run([&]() -> asio::awaitable<void> { EXPECT_EQ(co_await handled.next(), "over IPv6"); });
  EXPECT_EQ(mostRunningAtOnce, 1);
}

// Connections not yet admitted are capped: beyond the cap a connection waits in
// the kernel's queue until one is admitted (its slot released) or closed. One
// that never began TLS is closed at once, with no close bound to wait for.
TEST_F(HostTransportServerTest, BeyondTheCapConnectionsWaitUntilAStrangerIsAdmittedOrClosed) {
  strangerCapacity = 2;
  start();
  const std::uint16_t port = server.tcpPort();
  asio::io_context phones;
  // One after the other, so that slot(0) is the first's.
  tcp::socket first = silentConnection(phones, port);
  pool.run([&] { return nextChannel(); });
  tcp::socket second = silentConnection(phones, port);
  std::shared_ptr<HostRuntimeChannel> secondChannel = pool.run([&] { return nextChannel(); });

  tcp::socket third = silentConnection(phones, port);
  EXPECT_TRUE(test::eventually([&] { return test::acceptQueueLength(port) == 1; })) << "accepted beyond the cap";
  // The first has paired: it is a stranger no more.
  slot(0)->release();
  pool.run([&] { return nextChannel(); });
  EXPECT_EQ(test::acceptQueueLength(port), 0u);

  tcp::socket fourth = silentConnection(phones, port);
  EXPECT_TRUE(test::eventually([&] { return test::acceptQueueLength(port) == 1; })) << "accepted beyond the cap";
  secondChannel->close();
  pool.run([&] { return nextChannel(); });
  EXPECT_EQ(closeTimeline.pendingSleepers(), 0u) << "the close waited for a goodbye";
  std::array<char, 1> byte{};
  asio::error_code end;
  second.read_some(asio::buffer(byte), end);
  EXPECT_EQ(end, asio::error::eof);
}

// A listener whose accepts keep failing tries again every 100 ms; its line is
// printed a few times a second, and once it is quiet the count of the rest.
// (Running out of descriptors is the common cause, but the sanitizers need some
// themselves, so here the socket is shut down under the listener instead.)
TEST_F(HostTransportServerTest, AListenerThatKeepsFailingPrintsAFewLinesASecondAndThenTheCount) {
  test::RecordedLogLines logged;
  start();
  const auto failureLines = [&] {
    std::size_t count = 0;
    for (const LogLine& line : logged.lines()) {
      if (line.text.starts_with("tcp.listener.failed: ")) ++count;
    }
    return count;
  };
  const int listener = listeningSocketOn(server.tcpPort());
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
  std::this_thread::sleep_for(1500ms);
  server.stop();
  // About fifteen failures; the lines are counted in whole seconds, three at most
  // in each, and the one and a half seconds touch two of them.
  EXPECT_GE(failureLines(), 1u);
  EXPECT_LE(failureLines(), 6u);
  const std::regex count("tcp\\.listener\\.failed: [0-9,]+ more in the last [0-9]+ s not printed");
  EXPECT_TRUE(test::eventually([&] {
    const std::vector<LogLine> lines = logged.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return std::regex_match(line.text, count); });
  }));
}

}  // namespace
}  // namespace vemora
