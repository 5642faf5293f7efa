#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

#include "Base/Bytes.hpp"

namespace vemora::test {

// The first flight of a TLS client: the bytes an OpenSSL client sends before it
// hears anything back.
inline Bytes tlsClientHello() {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  BIO* written = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), written);
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());
  Bytes hello(static_cast<std::size_t>(BIO_pending(written)));
  if (hello.empty() ||
      BIO_read(written, hello.data(), static_cast<int>(hello.size())) != static_cast<int>(hello.size())) {
    throw std::runtime_error("no ClientHello");
  }
  return hello;
}

}  // namespace vemora::test
