#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Base/Async/Strand.hpp"
#include "Base/Bytes.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora::test {

struct TestTlsClientOptions {
  // OpenSSL protocol versions (TLS1_2_VERSION ...); 0 leaves OpenSSL's choice.
  int minimumVersion = 0;
  int maximumVersion = 0;
  // An OpenSSL cipher list; empty leaves the default. Probing old protocol
  // versions needs "DEFAULT@SECLEVEL=0", or OpenSSL refuses them by itself.
  std::string cipherList;
};

// What the client learnt of the host during the TLS handshake.
struct TestTlsPeer {
  int protocolVersion = 0;   // TLS1_2_VERSION, TLS1_3_VERSION
  int signatureTypeNid = 0;  // the key type of the host's handshake signature (EVP_PKEY_EC ...)
  Bytes certificateDER;
};

// The phone's side of one TLS connection to the host (on 127.0.0.1 unless told): a real
// OpenSSL client that writes and reads frames (4-byte big-endian length, then an
// encoded envelope), or raw bytes to hand the host broken streams. The host's
// certificate is not verified here; `peer()` gives it to tests that pin it.
//
// Everything touching the stream runs on the client's own strand, so one reading
// and one writing coroutine may use a client at the same time.
class TestTlsClient : public std::enable_shared_from_this<TestTlsClient> {
 public:
  // Connects and completes the TLS handshake, on the caller's executor; throws
  // asio::system_error when either fails. (No default arguments: g++ 12 destroys
  // a coroutine's default argument twice.)
  static asio::awaitable<std::shared_ptr<TestTlsClient>> connect(std::uint16_t port) {
    return connect(port, TestTlsClientOptions{});
  }
  static asio::awaitable<std::shared_ptr<TestTlsClient>> connect(std::uint16_t port, TestTlsClientOptions options) {
    // Named arguments: g++ 12 miscompiles a temporary of a class type passed to a
    // coroutine within a co_await.
    const asio::ip::tcp::endpoint host(asio::ip::make_address("127.0.0.1"), port);
    co_return co_await connect(host, options);
  }
  // To a host at another address: a phone in a network namespace of its own.
  static asio::awaitable<std::shared_ptr<TestTlsClient>> connect(asio::ip::tcp::endpoint host,
                                                                 TestTlsClientOptions options) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<TestTlsClient> client(new TestTlsClient(executor, options));
    auto handshake = [client, host]() -> asio::awaitable<void> {
      co_await client->stream_.lowest_layer().async_connect(host, asio::use_awaitable);
      co_await client->stream_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      client->recordPeer();
    };
    co_await runOnStrand(client->strand_, handshake);
    co_return client;
  }

  const TestTlsPeer& peer() const { return peer_; }

  asio::awaitable<void> sendEnvelope(Vemora_V1_Envelope envelope) {
    const Bytes body = encodeMessage(envelope);
    Bytes frame;
    DataUtilities::appendUInt32BE(static_cast<std::uint32_t>(body.size()), frame);
    frame.insert(frame.end(), body.begin(), body.end());
    co_await writeRaw(std::move(frame));
  }

  // The bytes in one write call (several TLS records when they are many).
  asio::awaitable<void> writeRaw(Bytes bytes) {
    auto write = [self = shared_from_this(), bytes = std::move(bytes)]() -> asio::awaitable<void> {
      co_await asio::async_write(self->stream_, asio::buffer(bytes), asio::use_awaitable);
    };
    co_await runOnStrand(strand_, write);
  }

  // The next frame from the host, decoded; a length above the host's limit throws.
  asio::awaitable<Vemora_V1_Envelope> receiveEnvelope() {
    const Bytes header = co_await readExactly(4);
    const std::uint32_t length = DataUtilities::readUInt32BE(header);
    if (length > 1'000'000) throw std::runtime_error("frame length " + std::to_string(length) + " from the host");
    const Bytes body = co_await readExactly(length);
    co_return decodeMessage<Vemora_V1_Envelope>(body);
  }

  asio::awaitable<Bytes> readExactly(std::size_t count) {
    auto read = [self = shared_from_this(), count]() -> asio::awaitable<Bytes> {
      Bytes bytes(count);
      co_await asio::async_read(self->stream_, asio::buffer(bytes), asio::use_awaitable);
      co_return bytes;
    };
    co_return co_await runOnStrand(strand_, read);
  }

  // Reads and drops whatever comes until the stream ends; the error that ended it
  // (eof after a TLS close, stream_truncated when the host just closed the socket,
  // connection_reset when it closed with data of ours still unread).
  asio::awaitable<asio::error_code> readUntilEnd() {
    auto read = [self = shared_from_this()]() -> asio::awaitable<asio::error_code> {
      Bytes chunk(65536);
      asio::error_code error;
      while (!error) {
        co_await self->stream_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      }
      co_return error;
    };
    co_return co_await runOnStrand(strand_, read);
  }

  // Ends TLS with a close_notify, then waits until the host closes its side too
  // (the host does not answer a close_notify; it closes the connection once its
  // receive has seen the end), and closes the socket.
  asio::awaitable<void> closeGracefully() {
    auto shut = [self = shared_from_this()]() -> asio::awaitable<void> {
      asio::error_code ignored;
      co_await self->stream_.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
      self->stream_.lowest_layer().close(ignored);
    };
    co_await runOnStrand(strand_, shut);
  }

  // Sends a TLS close_notify and closes the socket, without waiting for the
  // host's: a phone that leaves in good order, whatever the host does then.
  asio::awaitable<void> leave() {
    auto shut = [self = shared_from_this()]() -> asio::awaitable<void> {
      // As if the host's close_notify had come: the shutdown only sends ours.
      SSL* ssl = self->stream_.native_handle();
      SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
      asio::error_code ignored;
      co_await self->stream_.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
      self->stream_.lowest_layer().close(ignored);
    };
    co_await runOnStrand(strand_, shut);
  }

  // Closes the socket without a TLS close_notify: a phone that vanished.
  asio::awaitable<void> vanish() {
    auto drop = [self = shared_from_this()]() -> asio::awaitable<void> {
      asio::error_code ignored;
      self->stream_.lowest_layer().close(ignored);
      co_return;
    };
    co_await runOnStrand(strand_, drop);
  }

 private:
  TestTlsClient(asio::any_io_executor executor, const TestTlsClientOptions& options)
      : context_(makeContext(options)), strand_(asio::make_strand(executor)), stream_(executor, context_) {}

  static asio::ssl::context makeContext(const TestTlsClientOptions& options) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* handle = context.native_handle();
    if (options.minimumVersion != 0) SSL_CTX_set_min_proto_version(handle, options.minimumVersion);
    if (options.maximumVersion != 0) SSL_CTX_set_max_proto_version(handle, options.maximumVersion);
    if (!options.cipherList.empty() && SSL_CTX_set_cipher_list(handle, options.cipherList.c_str()) != 1) {
      throw std::runtime_error("cipher list refused: " + options.cipherList);
    }
    context.set_verify_mode(asio::ssl::verify_none);
    return context;
  }

  void recordPeer() {
    SSL* ssl = stream_.native_handle();
    peer_.protocolVersion = SSL_version(ssl);
    SSL_get_peer_signature_type_nid(ssl, &peer_.signatureTypeNid);
    if (X509* certificate = SSL_get0_peer_certificate(ssl)) {
      int length = i2d_X509(certificate, nullptr);
      peer_.certificateDER.resize(static_cast<std::size_t>(length));
      std::uint8_t* out = peer_.certificateDER.data();
      i2d_X509(certificate, &out);
    }
  }

  asio::ssl::context context_;
  Strand strand_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  TestTlsPeer peer_;
};

}  // namespace vemora::test
