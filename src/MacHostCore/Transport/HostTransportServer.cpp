#include "MacHostCore/Transport/HostTransportServer.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>

#include <chrono>
#include <string>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "MacHostCore/Transport/HandshakeTurns.hpp"
#include "MacHostCore/Transport/PlainTcpChannel.hpp"
#include "MacHostCore/Transport/TlsServerContext.hpp"

namespace vemora {

namespace {

// Expedited forwarding (DSCP 46), the marking of the interactive-voice service
// class that the UDP listener belongs to: pointer input is small and late input
// is useless.
constexpr int kExpeditedForwarding = 0xB8;
constexpr std::size_t kMaxDatagramSize = 65'535;
// Pause after a failed accept or receive (too many open files, say), so a
// listener whose socket keeps failing does not spin.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
// Each accept takes whatever more waits in the kernel's queue, up to
// StrangerLimit::mostAcceptedAtOnce or for this long, before the thread turns to
// other work.
constexpr auto kAcceptTurn = std::chrono::milliseconds(1);

bool ipv6Unavailable(const asio::error_code& error) {
  return error == asio::error::address_family_not_supported || error == std::errc::address_not_available;
}

// Binds `socket` to `port` on every interface: one dual-stack socket for IPv6
// and IPv4 where the machine has IPv6, an IPv4 socket where it has not.
// `configure` sets the options that must precede the bind.
template <class Socket, class Configure>
asio::error_code bindOnEveryInterface(Socket& socket, std::uint16_t port, Configure configure) {
  using Protocol = typename Socket::protocol_type;
  asio::error_code error;
  socket.open(Protocol::v6(), error);
  if (!error) socket.set_option(asio::ip::v6_only(false), error);
  if (!error) configure(socket, error);
  if (!error) socket.bind({Protocol::v6(), port}, error);
  if (!error || !ipv6Unavailable(error)) return error;
  asio::error_code ignored;
  socket.close(ignored);
  error.clear();
  socket.open(Protocol::v4(), error);
  if (!error) configure(socket, error);
  if (!error) socket.bind({Protocol::v4(), port}, error);
  return error;
}

HostError listenFailure(const char* protocol, std::uint16_t port, const asio::error_code& error) {
  return HostError::transportUnavailable("Could not listen on " + std::string(protocol) + " port " +
                                         std::to_string(port) + ": " + error.message() + ".");
}

// Best effort: a network that ignores the marking still carries the datagrams.
// IP_TOS covers IPv4 (also through a dual-stack socket), IPV6_TCLASS IPv6; on an
// IPv4-only socket the latter fails harmlessly.
void markExpeditedForwarding(asio::ip::udp::socket& socket) {
  const int value = kExpeditedForwarding;
  ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &value, sizeof value);
  ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
}

// What one TCP listener's accept loop works with.
struct AcceptLoop {
  std::shared_ptr<ListenerSocket<asio::ip::tcp::acceptor>> listener;
  std::shared_ptr<StrangerLimit> strangers;
  std::shared_ptr<HandshakeTurns> handshakeTurns;
  std::shared_ptr<asio::ssl::context> tls;
  HostTransportServer::OnConnection onConnection;
  asio::any_io_executor executor;
  SleepFunction channelSleep;
  std::shared_ptr<RateLimitedLines> failures;
};

// Hands an accepted connection over with its slot.
void admit(const AcceptLoop& loop, asio::ip::tcp::socket socket, std::shared_ptr<StrangerLimit::Slot> slot) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ignored); !ignored) {
    slot->setSource(StrangerLimit::sourceOf(peer.address()));
  }
  std::shared_ptr<HostRuntimeChannel> channel =
      PlainTcpChannel::make(std::move(socket), loop.tls, slot, loop.handshakeTurns, loop.channelSleep);
  auto handOver = [onConnection = loop.onConnection, channel, slot = std::move(slot)](TaskHandle) {
    return onConnection(channel, slot);
  };
  spawnTask(loop.executor, handOver);
}

// Takes, without waiting, the connections already in the kernel's queue, a few
// at most: there the host, which judges strangers by what they do, rather than
// the queue, which keeps them in order, decides who waits.
void admitWaiting(const AcceptLoop& loop) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t taken = 1;
       taken < StrangerLimit::mostAcceptedAtOnce && std::chrono::steady_clock::now() - start < kAcceptTurn; ++taken) {
    std::shared_ptr<StrangerLimit::Slot> slot = loop.strangers->tryTake();
    if (!slot) return;
    asio::error_code error;
    asio::ip::tcp::socket socket =
        loop.listener->use([&](asio::ip::tcp::acceptor& acceptor) { return acceptor.accept(error); });
    // None waiting, or a failure the next accept meets again and reports.
    if (error) return;
    admit(loop, std::move(socket), std::move(slot));
  }
}

asio::awaitable<void> acceptConnections(AcceptLoop loop, TaskHandle handle) {
  auto startAccept = [](asio::ip::tcp::acceptor& acceptor, auto handler) { acceptor.async_accept(std::move(handler)); };
  for (;;) {
    // Taken before the accept: with every slot taken, connections wait in the
    // kernel's queue rather than in the host.
    std::shared_ptr<StrangerLimit::Slot> slot = co_await loop.strangers->take();
    if (!slot) co_return;
    asio::error_code error;
    asio::ip::tcp::socket socket =
        co_await loop.listener->run<void(asio::error_code, asio::ip::tcp::socket)>(startAccept, error);
    if (isListenerClosed(error)) co_return;
    if (error) {
      loop.failures->print(error.message());
      slot.reset();
      co_await sleepFor(kRetryDelay, handle);
      continue;
    }
    admit(loop, std::move(socket), std::move(slot));
    admitWaiting(loop);
  }
}

asio::awaitable<void> receiveDatagrams(std::shared_ptr<ListenerSocket<asio::ip::udp::socket>> listener,
                                       HostTransportServer::OnUdpPacket onUdpPacket, TaskHandle handle) {
  Bytes buffer(kMaxDatagramSize);
  auto startReceive = [&buffer](asio::ip::udp::socket& socket, auto handler) {
    socket.async_receive(asio::buffer(buffer), std::move(handler));
  };
  for (;;) {
    asio::error_code error;
    const std::size_t received = co_await listener->run<void(asio::error_code, std::size_t)>(startReceive, error);
    if (isListenerClosed(error)) co_return;
    if (error) {
      printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::output,
                "udp.receive.failed: " + error.message());
      co_await sleepFor(kRetryDelay, handle);
      continue;
    }
    if (received == 0) continue;
    try {
      co_await onUdpPacket(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)));
    } catch (const std::exception& failure) {
      printLine(LogCategory::runtime, LogSeverity::warning, ConsoleStream::output,
                "udp.packet.failed: " + errorDescription(failure));
    }
  }
}

}  // namespace

HostTransportServer::HostTransportServer(asio::any_io_executor executor, SleepFunction channelSleep)
    : executor_(std::move(executor)),
      channelSleep_(std::move(channelSleep)),
      failedAccepts_(std::make_shared<RateLimitedLines>(
          executor_, RateLimitedLines::Kind{"tcp.listener.failed", LogCategory::runtime, LogSeverity::error,
                                            ConsoleStream::output})) {}

HostTransportServer::~HostTransportServer() { stop(); }

void HostTransportServer::start(HostConfiguration configuration, HostIdentity identity, OnConnection onConnection,
                                OnUdpPacket onUdpPacket, std::size_t strangerCapacity, StrangerLimit::TlsGate tlsGate,
                                double tlsOpeningsPerSecond, std::shared_ptr<const AdmittedAddresses> admitted) {
  stop();
  try {
    startUdpListener(configuration, std::move(onUdpPacket));
    startTcpListener(configuration, identity, std::move(onConnection), strangerCapacity, std::move(tlsGate),
                     tlsOpeningsPerSecond, std::move(admitted));
  } catch (...) {
    stop();
    throw;
  }
}

void HostTransportServer::stop() {
  if (tcpListener_) tcpListener_->close();
  if (strangers_) strangers_->close();
  if (udpListener_) udpListener_->close();
  tcpListener_.reset();
  strangers_.reset();
  udpListener_.reset();
  tcpPort_ = 0;
  udpPort_ = 0;
}

void HostTransportServer::startUdpListener(const HostConfiguration& configuration, OnUdpPacket onUdpPacket) {
  // No address reuse: a second host on the same port must be refused, not
  // silently handed a share of the datagrams.
  asio::ip::udp::socket socket(executor_);
  auto configure = [](asio::ip::udp::socket& unbound, asio::error_code&) { markExpeditedForwarding(unbound); };
  if (asio::error_code error = bindOnEveryInterface(socket, configuration.udpPort, configure)) {
    throw listenFailure("UDP", configuration.udpPort, error);
  }
  udpPort_ = socket.local_endpoint().port();
  udpListener_ = std::make_shared<UdpListener>(std::move(socket));
  auto receive = [listener = udpListener_, onUdpPacket = std::move(onUdpPacket)](TaskHandle handle) {
    return receiveDatagrams(listener, onUdpPacket, handle);
  };
  spawnTask(executor_, receive);
}

void HostTransportServer::startTcpListener(const HostConfiguration& configuration, const HostIdentity& identity,
                                           OnConnection onConnection, std::size_t strangerCapacity,
                                           StrangerLimit::TlsGate tlsGate, double tlsOpeningsPerSecond,
                                           std::shared_ptr<const AdmittedAddresses> admitted) {
  std::shared_ptr<asio::ssl::context> tls = makeTlsServerContext(identity);
  asio::ip::tcp::acceptor acceptor(executor_);
  // Address reuse lets a restarted host listen again while connections of the
  // previous run linger in TIME_WAIT; two live listeners still cannot share a port.
  auto configure = [](asio::ip::tcp::acceptor& socket, asio::error_code& error) {
    socket.set_option(asio::socket_base::reuse_address(true), error);
  };
  asio::error_code error = bindOnEveryInterface(acceptor, configuration.tcpPort, configure);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Accepts made without waiting find none rather than block.
  if (!error) acceptor.non_blocking(true, error);
  if (error) throw listenFailure("TCP", configuration.tcpPort, error);
  tcpPort_ = acceptor.local_endpoint().port();
  tcpListener_ = std::make_shared<TcpListener>(std::move(acceptor));
  // A limit of each start's own: connections of an earlier run do not count.
  strangers_ = StrangerLimit::make(strangerCapacity, std::move(tlsGate));
  auto accept = [loop = AcceptLoop{tcpListener_, strangers_,
                                   HandshakeTurns::make(executor_, tlsOpeningsPerSecond, std::move(admitted)), tls,
                                   std::move(onConnection), executor_, channelSleep_,
                                   failedAccepts_}](TaskHandle handle) { return acceptConnections(loop, handle); };
  spawnTask(executor_, accept);
}

}  // namespace vemora
