#pragma once

// Plain blocking OpenSSL over loopback TCP with TCP_NODELAY: each side does its
// work on the calling thread, with nothing between the socket and the caller. The
// phone of the round-trip benchmark is such a client, so what the benchmark adds
// over the bare TLS round trip is the host's own cost.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "Base/Bytes.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora::bench {

using SslContextOwner = UniqueHandle<SSL_CTX, SSL_CTX_free>;
using SslOwner = UniqueHandle<SSL, SSL_free>;

[[noreturn]] inline void throwTlsFailure(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char reason[256] = "no OpenSSL error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error(what + ": " + reason);
}

// One TLS connection over a blocking socket. The socket is asio's only for its
// ownership and its synchronous connect and accept; asio never makes it
// non-blocking here, since nothing asynchronous runs on it.
class BlockingTlsConnection {
 public:
  // Connects to 127.0.0.1:`port` as a client. The host's certificate is not
  // checked: the benchmark knows whom it talks to on loopback.
  explicit BlockingTlsConnection(std::uint16_t port) : context_(SSL_CTX_new(TLS_client_method())), socket_(io_) {
    if (!context_) throwTlsFailure("no TLS context");
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    start(false);
  }

  // Takes the next connection from `acceptor` as a server with `context`.
  BlockingTlsConnection(asio::ip::tcp::acceptor& acceptor, SSL_CTX* context) : context_(context), socket_(io_) {
    SSL_CTX_up_ref(context);
    acceptor.accept(socket_);
    start(true);
  }

  BlockingTlsConnection(const BlockingTlsConnection&) = delete;
  BlockingTlsConnection& operator=(const BlockingTlsConnection&) = delete;

  void writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1 || written != bytes.size()) {
      throwTlsFailure("TLS write failed");
    }
  }

  // False at a clean end of the stream before the first byte.
  bool readExactly(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      std::size_t read = 0;
      if (SSL_read_ex(ssl_.get(), bytes.data() + filled, bytes.size() - filled, &read) != 1) {
        if (filled == 0 && SSL_get_error(ssl_.get(), 0) == SSL_ERROR_ZERO_RETURN) return false;
        throwTlsFailure("TLS read failed");
      }
      filled += read;
    }
    return true;
  }

  // Frames as the host does: a 4-byte big-endian length, then the encoding.
  void sendEnvelope(const Vemora_V1_Envelope& envelope) {
    const Bytes body = encodeMessage(envelope);
    Bytes frame;
    frame.reserve(body.size() + 4);
    DataUtilities::appendUInt32BE(static_cast<std::uint32_t>(body.size()), frame);
    frame.insert(frame.end(), body.begin(), body.end());
    writeAll(frame);
  }

  Vemora_V1_Envelope receiveEnvelope() {
    std::uint8_t prefix[4];
    if (!readExactly(prefix)) throw std::runtime_error("the host closed the connection");
    body_.resize(DataUtilities::readUInt32BE(prefix));
    if (!readExactly(body_)) throw std::runtime_error("the host closed the connection mid-frame");
    return decodeMessage<Vemora_V1_Envelope>(body_);
  }

  // Sends a close_notify, so the peer reads a clean end of the stream.
  void shutdown() { SSL_shutdown(ssl_.get()); }

 private:
  void start(bool asServer) {
    socket_.set_option(asio::ip::tcp::no_delay(true));
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.native_handle()) != 1) throwTlsFailure("no TLS connection");
    if ((asServer ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get())) != 1) throwTlsFailure("TLS handshake failed");
  }

  SslContextOwner context_;
  asio::io_context io_{1};
  asio::ip::tcp::socket socket_;
  SslOwner ssl_;
  Bytes body_;
};

}  // namespace vemora::bench
