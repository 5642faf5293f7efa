#pragma once

#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

// The certificate and its private key as the TLS listener presents them: hand both
// to SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey, which take references of
// their own. Built only once the two are known to belong together; immutable.
class HostTLSIdentity {
 public:
  HostTLSIdentity(X509Owner certificate, EVPPKeyOwner privateKey)
      : certificate_(std::move(certificate)), privateKey_(std::move(privateKey)) {}

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* privateKey() const { return privateKey_.get(); }

 private:
  X509Owner certificate_;
  EVPPKeyOwner privateKey_;
};

}  // namespace vemora
