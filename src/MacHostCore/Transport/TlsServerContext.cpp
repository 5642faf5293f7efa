/*
 * Builds the shared OpenSSL server context that phone connections use, loading the host identity's
 * certificate and private key and refusing anything older than TLS 1.2.
 */
#include "MacHostCore/Transport/TlsServerContext.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Base/HostError.hpp"
#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

std::shared_ptr<asio::ssl::context> makeTlsServerContext(const HostIdentity& identity) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* handle = context->native_handle();
  if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1) throw OpenSSLError();
  // Short-circuits, so a missing TLS identity skips every OpenSSL call; the final check confirms
  // the key belongs to the certificate.
  const bool adapted =
      identity.tlsIdentity && SSL_CTX_use_certificate(handle, identity.tlsIdentity->certificate()) == 1 &&
      SSL_CTX_use_PrivateKey(handle, identity.tlsIdentity->privateKey()) == 1 && SSL_CTX_check_private_key(handle) == 1;
  if (!adapted) {
    // Empties this thread's OpenSSL error queue so the failed calls' entries do not show up in a
    // later, unrelated error report.
    ERR_clear_error();
    throw HostError::identityUnavailable("Could not adapt SecIdentity for Network.framework.");
  }
  return context;
}

}  // namespace vemora
