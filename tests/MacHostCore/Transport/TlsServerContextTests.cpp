// The TLS settings themselves. The machine's OpenSSL configuration already
// refuses TLS 1.1 at its default security level, so a handshake test alone would
// not notice a lost minimum version; these pin it down.
#include "MacHostCore/Transport/TlsServerContext.hpp"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// Checks the OpenSSL context that makeTlsServerContext builds from a host identity: a good
// identity yields TLS 1.2 or later with no upper limit, no client certificate request and the
// identity's own certificate; a certificate paired with another identity's key, or no TLS identity
// at all, is refused with identityUnavailable. Each identity is created in its own temporary
// directory, so the two in the refusal test differ.
HostIdentity loadIdentity(const test::TemporaryDirectory& directory) {
  return HostIdentityStore(directory.path()).loadOrCreate();
}

TEST(TlsServerContext, PresentsTheHostCertificateFromTls12OnWithoutAskingForAClientCertificate) {
  test::TemporaryDirectory directory;
  const HostIdentity identity = loadIdentity(directory);
  const auto context = makeTlsServerContext(identity);
  SSL_CTX* handle = context->native_handle();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(handle), TLS1_2_VERSION);
  // A maximum of 0 means no upper version is set, so newer versions stay allowed.
  EXPECT_EQ(SSL_CTX_get_max_proto_version(handle), 0);
  EXPECT_EQ(SSL_CTX_get_verify_mode(handle), SSL_VERIFY_NONE);
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(handle), identity.tlsIdentity->certificate()), 0);
}

TEST(TlsServerContext, AnIdentityThatCannotServeTlsIsRefused) {
  test::TemporaryDirectory first;
  test::TemporaryDirectory second;
  const HostIdentity identity = loadIdentity(first);
  const HostIdentity other = loadIdentity(second);
  // Each pointer gets one more reference before a second owner wraps it alongside the identity
  // that already holds it.
  X509_up_ref(identity.tlsIdentity->certificate());
  EVP_PKEY_up_ref(other.tlsIdentity->privateKey());
  HostIdentity mismatched = identity;
  mismatched.tlsIdentity = std::make_shared<HostTLSIdentity>(X509Owner(identity.tlsIdentity->certificate()),
                                                             EVPPKeyOwner(other.tlsIdentity->privateKey()));
  HostIdentity missing = identity;
  missing.tlsIdentity = nullptr;

  const HostError expected = HostError::identityUnavailable("Could not adapt SecIdentity for Network.framework.");
  // Both refusals must raise the same error; reaching ADD_FAILURE means the context was built.
  for (const HostIdentity* refused : {&mismatched, &missing}) {
    try {
      makeTlsServerContext(*refused);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      EXPECT_EQ(error, expected);
    }
  }
}

}  // namespace
}  // namespace vemora
