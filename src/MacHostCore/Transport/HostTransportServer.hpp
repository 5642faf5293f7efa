#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Bytes.hpp"
#include "Base/Support/RateLimitedLines.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"
#include "MacHostCore/Transport/AdmittedAddresses.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "MacHostCore/Transport/ListenerSocket.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"

namespace vemora {

// The host's two listeners: TLS over TCP for phone connections and plain UDP for
// sealed pointer datagrams. It does no protocol work: each accepted connection
// becomes a PlainTcpChannel handed to `onConnection` on a task of its own, and
// each non-empty datagram is handed to `onUdpPacket`. Datagrams are handled one
// after another in arrival order: the next is received only once the handler for
// the previous one has returned.
//
// Strangers are capped (StrangerLimit, which defines them): each accepted
// connection is handed over with its slot, naming its source, which its channel
// holds until its socket is closed and which the owner releases once the phone
// has said hello. While every slot is taken, the listener accepts nothing and
// connections wait in the kernel's queue. The TLS handshakes of one start's
// strangers take turns (HandshakeTurns) on the executor they share with the
// owner's work.
//
// The callbacks are kept for as long as the listeners run; they must hold only
// weak references to whatever owns the server.
class HostTransportServer {
 public:
  using OnConnection =
      std::function<asio::awaitable<void>(std::shared_ptr<HostRuntimeChannel>, std::shared_ptr<StrangerLimit::Slot>)>;
  using OnUdpPacket = std::function<asio::awaitable<void>(Bytes)>;

  // Listens, accepts and calls back on `executor`; `channelSleep` times the close
  // of each accepted connection.
  explicit HostTransportServer(asio::any_io_executor executor, SleepFunction channelSleep = sleepFor);
  HostTransportServer(const HostTransportServer&) = delete;
  HostTransportServer& operator=(const HostTransportServer&) = delete;
  // Stops both listeners.
  ~HostTransportServer();

  // Binds the UDP port, then the TCP port, on every interface, before returning.
  // When either cannot be bound, neither stays bound and HostError::
  // transportUnavailable "Could not listen on TCP port N: <reason>." (or UDP)
  // is thrown; HostError::identityUnavailable when the identity cannot be
  // used for TLS. Listeners of an earlier start are stopped first. At most
  // `strangerCapacity` strangers are open at once; `tlsGate` (none lets every
  // one) decides when each may make its TLS state, and at most
  // `tlsOpeningsPerSecond` (0: any number) make it a second, those of the
  // addresses in `admitted` (if any) first (see HandshakeTurns).
  void start(HostConfiguration configuration, HostIdentity identity, OnConnection onConnection, OnUdpPacket onUdpPacket,
             std::size_t strangerCapacity, StrangerLimit::TlsGate tlsGate = {}, double tlsOpeningsPerSecond = 0,
             std::shared_ptr<const AdmittedAddresses> admitted = nullptr);

  // Closes both listeners, freeing their ports at once. Accepted connections are
  // not touched. Harmless when not started, and when repeated.
  void stop();

  // The bound ports (useful when the configuration asked for port 0); 0 while the
  // listener is not running.
  std::uint16_t tcpPort() const { return tcpPort_; }
  std::uint16_t udpPort() const { return udpPort_; }

 private:
  using TcpListener = ListenerSocket<asio::ip::tcp::acceptor>;
  using UdpListener = ListenerSocket<asio::ip::udp::socket>;

  void startUdpListener(const HostConfiguration& configuration, OnUdpPacket onUdpPacket);
  void startTcpListener(const HostConfiguration& configuration, const HostIdentity& identity, OnConnection onConnection,
                        std::size_t strangerCapacity, StrangerLimit::TlsGate tlsGate, double tlsOpeningsPerSecond,
                        std::shared_ptr<const AdmittedAddresses> admitted);

  asio::any_io_executor executor_;
  SleepFunction channelSleep_;
  // A listener that keeps failing (no descriptor left) would otherwise print ten
  // lines a second for as long as it lasts. Shared with the accept loops, which
  // may outlive the server by a turn.
  std::shared_ptr<RateLimitedLines> failedAccepts_;
  std::shared_ptr<TcpListener> tcpListener_;
  std::shared_ptr<StrangerLimit> strangers_;
  std::shared_ptr<UdpListener> udpListener_;
  std::uint16_t tcpPort_ = 0;
  std::uint16_t udpPort_ = 0;
};

}  // namespace vemora
