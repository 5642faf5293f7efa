#pragma once

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "MacHostCore/Transport/HostTransportServer.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestTlsClient.hpp"

namespace vemora {

// Failure messages show the error, not its bytes.
inline void PrintTo(const HostError& error, std::ostream* out) {
  *out << "HostError(" << static_cast<int>(error.kind()) << ", \"" << error.message() << "\")";
}

}  // namespace vemora

namespace vemora::test {

// An envelope whose encoding is exactly `size` bytes (at least 16), padded with a
// pairing token whose bytes all equal `fill`.
inline Vemora_V1_Envelope envelopeOfEncodedSize(std::size_t size, std::uint64_t requestID, std::uint8_t fill = 0x5A) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(kProtocolVersion);
  envelope.set_msg_type(v1::MESSAGE_TYPE_PAIRING_REQUEST);
  envelope.set_request_id(requestID);
  std::size_t tokenSize = size;
  for (;;) {
    envelope.mutable_pairing_request()->set_pairing_token(std::string(tokenSize, static_cast<char>(fill)));
    const std::size_t encoded = envelope.ByteSizeLong();
    if (encoded == size) return envelope;
    if (encoded < size || tokenSize == 0) throw std::logic_error("no envelope of that encoded size");
    tokenSize -= std::min(tokenSize, encoded - size);
  }
}

inline Vemora_V1_Envelope smallEnvelope(std::uint64_t requestID) { return envelopeOfEncodedSize(32, requestID); }

// Runs `operation` and gives back the HostError it throws; fails the test when it
// throws nothing or something else.
template <class Operation>
asio::awaitable<HostError> expectHostError(Operation operation) {
  try {
    co_await operation();
  } catch (const HostError& error) {
    co_return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
    co_return HostError::operationFailed("unexpected error");
  }
  ADD_FAILURE() << "no error";
  co_return HostError::operationFailed("no error");
}

// The same for an error of the network layer.
template <class Operation>
asio::awaitable<asio::error_code> expectSystemError(Operation operation) {
  try {
    co_await operation();
  } catch (const asio::system_error& error) {
    co_return error.code();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
    co_return asio::error_code{};
  }
  ADD_FAILURE() << "no error";
  co_return asio::error_code{};
}

// A port on which nothing listens right now, found by binding port 0.
template <class Protocol>
std::uint16_t freePort() {
  asio::io_context io;
  typename Protocol::socket socket(io, typename Protocol::endpoint(Protocol::v4(), 0));
  return socket.local_endpoint().port();
}

// Whether a fresh socket can bind `port` on every interface, as a listener would.
template <class Protocol>
bool portIsFree(std::uint16_t port) {
  asio::io_context io;
  typename Protocol::socket socket(io, Protocol::v6());
  socket.set_option(asio::ip::v6_only(false));
  asio::error_code error;
  socket.bind(typename Protocol::endpoint(Protocol::v6(), port), error);
  return !error;
}

// One connection as both ends see it.
struct Connection {
  std::shared_ptr<TestTlsClient> client;
  std::shared_ptr<HostRuntimeChannel> channel;
};

// A server on free ports over a four-thread pool, with a host identity of its
// own; its connections' closes are bounded on a timeline of the test's. After `start()`, accepted channels queue up for
// `nextChannel()`, and datagrams for `nextDatagram()` unless a test set `onUdpPacket` before.
class ServerFixture : public ::testing::Test {
 protected:
  void start() {
    auto [stream, continuation] = AsyncStream<std::shared_ptr<HostRuntimeChannel>>::makeStream();
    channels_.emplace(std::move(stream));
    auto onConnection = [slots = slots_, continuation](
                            std::shared_ptr<HostRuntimeChannel> channel,
                            std::shared_ptr<StrangerLimit::Slot> slot) -> asio::awaitable<void> {
      withLock(slots->mutex, [&] { slots->handedOver.push_back(std::move(slot)); });
      continuation.yield(std::move(channel));
      co_return;
    };
    auto [datagrams, datagramContinuation] = AsyncStream<Bytes>::makeStream();
    datagrams_.emplace(std::move(datagrams));
    HostTransportServer::OnUdpPacket udp = onUdpPacket;
    if (!udp) {
      udp = [datagramContinuation](Bytes datagram) -> asio::awaitable<void> {
        datagramContinuation.yield(std::move(datagram));
        co_return;
      };
    }
    HostConfiguration configuration;
    takeFreePorts(configuration);
    server.start(configuration, identity, onConnection, udp, strangerCapacity, tlsGate);
  }

  // The slot of the `index`-th connection handed over (from 0), which its channel
  // holds too: releasing it here admits the connection.
  std::shared_ptr<StrangerLimit::Slot> slot(std::size_t index) {
    return withLock(slots_->mutex, [&] { return slots_->handedOver.at(index); });
  }

  asio::awaitable<std::shared_ptr<HostRuntimeChannel>> nextChannel() {
    std::optional<std::shared_ptr<HostRuntimeChannel>> channel = co_await channels_->next();
    if (!channel) throw std::runtime_error("no further connection");
    co_return *channel;
  }

  asio::awaitable<Bytes> nextDatagram() {
    std::optional<Bytes> datagram = co_await datagrams_->next();
    if (!datagram) throw std::runtime_error("no further datagram");
    co_return *datagram;
  }

  asio::awaitable<Connection> connect() { return connect(TestTlsClientOptions{}); }
  asio::awaitable<Connection> connect(TestTlsClientOptions options) {
    std::shared_ptr<TestTlsClient> client = co_await TestTlsClient::connect(server.tcpPort(), options);
    std::shared_ptr<HostRuntimeChannel> channel = co_await nextChannel();
    co_return Connection{client, channel};
  }

  // Connects a phone and admits its connection, as the runtime does once the
  // phone has said hello: a stranger no more. Connections one after another.
  // The hello comes after the host's side of the TLS handshake is done too, which
  // may still wait for the phone's last record when the phone's side is.
  asio::awaitable<Connection> connectAdmitted() {
    Connection connection = co_await connect();
    co_await connection.client->sendEnvelope(smallEnvelope(0));
    co_await connection.channel->receiveEnvelope();
    withLock(slots_->mutex, [&] { slots_->handedOver.back()->release(); });
    co_return connection;
  }

  // The time that bounds each accepted connection's close, moved by the test.
  ManualTimeline closeTimeline;
  IoThreadPool pool;
  TemporaryDirectory stateDirectory;
  HostIdentity identity = HostIdentityStore(stateDirectory.path()).loadOrCreate();
  HostTransportServer::OnUdpPacket onUdpPacket;
  // Connections not yet admitted that may be open at once, and what decides when
  // each may begin TLS (none: every one may); set before start().
  std::size_t strangerCapacity = 64;
  StrangerLimit::TlsGate tlsGate;
  HostTransportServer server{pool.executor(), closeTimeline.sleepFunction()};

 private:
  // Shared with the server's tasks, which may run until the pool has stopped.
  struct Slots {
    std::mutex mutex;
    std::vector<std::shared_ptr<StrangerLimit::Slot>> handedOver;
  };
  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
  std::optional<AsyncStream<std::shared_ptr<HostRuntimeChannel>>> channels_;
  std::optional<AsyncStream<Bytes>> datagrams_;
};

}  // namespace vemora::test
