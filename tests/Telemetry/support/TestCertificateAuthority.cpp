/*
 * Builds a self-signed P-256 authority when constructed and keeps only its certificate and private
 * key as PEM text. Each issue call decodes both back, makes a fresh key and a leaf certificate for
 * one DNS name, signs the leaf with the authority key and returns leaf certificate and key as PEM.
 * The anonymous helpers wrap OpenSSL calls so that any failure throws std::runtime_error naming
 * the step. Every OpenSSL object is held by an owning handle, so it is freed on that throw as well
 * as on return.
 */
#include "TestCertificateAuthority.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <stdexcept>

#include "Base/Support/UniqueHandle.hpp"
#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora::test {

namespace {

using BIOOwner = UniqueHandle<BIO, BIO_free_all>;

// OpenSSL calls report success with 1 or a positive count and failure with 0 or a negative value,
// so any result at or below zero throws. Callers pass a pointer test as the int 1 or 0.
void check(int result, const char* what) {
  if (result <= 0) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// EVP_EC_gen makes a new key on the P-256 curve at every call; a null result throws instead of
// handing back an empty owner.
EVPPKeyOwner newKey() {
  EVPPKeyOwner key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("test certificate: key generation failed");
  return key;
}

// Runs one PEM writer into a memory BIO and copies out what it wrote. A failed BIO_new counts as a
// failed write, so write is never called with null. The returned string owns its bytes, and the
// BIO with its buffer is freed when bio leaves scope.
std::string pem(const std::function<int(BIO*)>& write) {
  BIOOwner bio(BIO_new(BIO_s_mem()));
  check(bio ? write(bio.get()) : 0, "PEM encoding");
  char* data = nullptr;
  // BIO_get_mem_data returns the byte count and points data into the BIO's own buffer, which
  // carries no terminating zero, so the length bounds the copy.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The memory BIO reads text in place, which is fine because text outlives bio within this call.
EVPPKeyOwner keyFromPEM(const std::string& text) {
  BIOOwner bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  EVPPKeyOwner key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("test certificate: key decoding failed");
  return key;
}

X509Owner certificateFromPEM(const std::string& text) {
  BIOOwner bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  X509Owner certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) throw std::runtime_error("test certificate: certificate decoding failed");
  return certificate;
}

// Adds one X.509v3 extension written in OpenSSL's configuration syntax, such as
// "critical,CA:TRUE". The context names issuer and subject so that values like "hash" or
// "keyid:always" can be computed from their keys. The certificate keeps its own copy, so the built
// extension is freed before the result is checked.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added, "adding an extension");
}

// A certificate valid from an hour ago for a day, named `commonName`.
X509Owner newCertificate(EVP_PKEY* publicKey, const std::string& commonName, long serial) {
  X509Owner certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which the extensions added later need.
  check(X509_set_version(certificate.get(), 2), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial), "serial");
  // notBefore is backdated by 3600 seconds, so a client whose clock lags by up to an hour still
  // accepts it; notAfter is 86400 seconds, one day, from now.
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400) != nullptr, "not after");
  check(X509_set_pubkey(certificate.get(), publicKey), "public key");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // Only the subject is set here. The issuer name is left to the callers, which set it to this
  // same subject for the authority and to the authority's subject for leaves.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
        "common name");
  return certificate;
}

}  // namespace

// Subject and issuer are the same and the authority's own key signs it. CA:TRUE with keyCertSign
// lets verifiers accept what it signs, and the subject key identifier is what each leaf's
// authority key identifier refers to.
TestCertificateAuthority::TestCertificateAuthority() {
  EVPPKeyOwner key = newKey();
  X509Owner certificate = newCertificate(key.get(), "Vemora Test Authority", 1);
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())), "issuer");
  addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()), "signing the authority");
  // Only the PEM text is kept; key and certificate owners are freed when the constructor returns.
  certificatePEM_ = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  privateKeyPEM_ =
      pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

TestCertificateAuthority::Identity TestCertificateAuthority::issue(const std::string& hostName) const {
  // The counter is function-static and shared by every authority in the process, so the first leaf
  // gets serial 101, the next 102, and so on.
  static long serial = 100;
  // Both are decoded again from the stored PEM at each call, since the class keeps nothing but
  // text.
  EVPPKeyOwner authorityKey = keyFromPEM(privateKeyPEM_);
  X509Owner authority = certificateFromPEM(certificatePEM_);
  EVPPKeyOwner key = newKey();
  X509Owner certificate = newCertificate(key.get(), hostName, ++serial);
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.get())), "issuer");
  // CA:FALSE, digitalSignature, serverAuth and the host name as a DNS subject alternative name
  // make a TLS server leaf. keyid:always needs the authority to carry a subject key identifier,
  // which the constructor adds.
  addExtension(certificate.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), authority.get(), NID_subject_alt_name, ("DNS:" + hostName).c_str());
  addExtension(certificate.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  // The leaf is signed with the authority's key, not its own; the pair returned is the leaf
  // certificate followed by the leaf's key.
  check(X509_sign(certificate.get(), authorityKey.get(), EVP_sha256()), "signing the server certificate");
  return {pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }), pem([&](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

}  // namespace vemora::test
