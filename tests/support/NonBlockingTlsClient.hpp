#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <optional>
#include <stdexcept>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora::test {

using SslContextOwner = UniqueHandle<SSL_CTX, SSL_CTX_free>;
using SslOwner = UniqueHandle<SSL, SSL_free>;

// The client side of a TLS handshake over a non-blocking socket that the caller
// owns and polls, for senders that hold many connections at once on one thread
// and need only the host to have done a handshake's work: the host's
// certificate is not verified.
class NonBlockingTlsClient {
 public:
  // A context whose handshakes are each a full one (no session resumed), with
  // its key exchange and signature.
  static SslContextOwner makeContext() {
    SslContextOwner context(SSL_CTX_new(TLS_client_method()));
    if (!context) throw std::runtime_error("no TLS client context");
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    return context;
  }

  // `fd` stays the caller's: it outlives this client and is closed by the caller.
  NonBlockingTlsClient(SSL_CTX* context, int fd) : ssl_(SSL_new(context)) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1) throw std::runtime_error("no TLS connection");
    SSL_set_connect_state(ssl_.get());
  }

  // Takes the handshake as far as the socket allows now. Returns what to poll
  // for before calling again (POLLIN or POLLOUT), 0 once the handshake is done,
  // none once it failed.
  std::optional<short> handshake() {
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) return 0;
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_WANT_READ:
        return POLLIN;
      case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
      default:
        ERR_clear_error();
        return std::nullopt;
    }
  }

 private:
  SslOwner ssl_;
};

}  // namespace vemora::test
