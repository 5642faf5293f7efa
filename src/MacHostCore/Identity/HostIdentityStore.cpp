#include "MacHostCore/Identity/HostIdentityStore.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "Base/HostError.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "MacHostCore/HostStateFolder.hpp"
#include "MacHostCore/Identity/P256PrivateKey.hpp"
#include "MacHostCore/Identity/SelfSignedCertificate.hpp"

namespace vemora {

namespace {

constexpr std::size_t serialSize = 16;
constexpr std::size_t hostIDByteCount = 16;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, no unused bits) }
constexpr std::uint8_t p256SubjectPublicKeyInfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Runs one step of a load and turns its failure into identityUnavailable with the
// step's message followed by the failure's description.
template <class Step>
auto identityStep(std::string_view message, Step step) {
  try {
    return step();
  } catch (const OpenSSLError& error) {
    throw HostError::identityUnavailable(std::string(message) + error.what());
  }
}

// Secret bytes are wiped before their memory is given back.
struct Wiped {
  Bytes& bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

HostIdentityStore::HostIdentityStore(std::filesystem::path stateDirectory, WallClock clock,
                                     RandomByteSource& serialSource)
    : stateDirectory_(std::move(stateDirectory)),
      identityDirectory_(stateDirectory_ / HostStateFolder::identityFolderName),
      privateKeyFile_(identityDirectory_ / HostStateFolder::hostKey.name),
      clock_(std::move(clock)),
      serialSource_(&serialSource) {}

HostIdentity HostIdentityStore::loadOrCreate() const {
  HostStateFolder::make(stateDirectory_);
  // Also closes a directory that an earlier run or a user left more open.
  const FileDescriptor identityFolder = HostStateFolder::make(identityDirectory_, "identity folder");
  // Repeats only when another loader created the key between our read and our save,
  // in which case its key is the host's key.
  for (;;) {
    if (auto existing = loadFilePrivateKey(identityFolder.get())) return makeIdentity(*existing, false);
    auto created = identityStep("Could not create host private key: ", [] { return P256PrivateKey::generate(); });
    if (saveFilePrivateKey(created)) return makeIdentity(created, true);
  }
}

Bytes HostIdentityStore::p256SubjectPublicKeyInfo(std::span<const std::uint8_t> rawKey) {
  Bytes info(std::begin(p256SubjectPublicKeyInfoPrefix), std::end(p256SubjectPublicKeyInfoPrefix));
  info.insert(info.end(), rawKey.begin(), rawKey.end());
  return info;
}

std::optional<P256PrivateKey> HostIdentityStore::loadFilePrivateKey(int identityFolder) const {
  // One byte beyond the key's size, so that a longer file is told apart.
  auto stored =
      PrivateFile::read(identityFolder, privateKeyFile_, P256PrivateKey::x963Size + 1, HostStateFolder::hostKey);
  if (!stored) return std::nullopt;
  Wiped wiped{*stored};
  try {
    return P256PrivateKey::fromX963(*stored);
  } catch (const OpenSSLError& error) {
    // Said of the file, with what the user can do: the key is never replaced
    // by the host itself.
    throw HostError::identityUnavailable(
        "Could not load host private key from state: the file " + lineSafe(privateKeyFile_.string()) +
        " does not hold a P-256 key (" + error.what() +
        "). Restore it from a backup, or remove it to make a new key and pair the phones again.");
  }
}

bool HostIdentityStore::saveFilePrivateKey(const P256PrivateKey& privateKey) const {
  Bytes representation = identityStep("Could not export host private key for state storage: ",
                                      [&] { return privateKey.x963Representation(); });
  Wiped wiped{representation};
  return PrivateFile::createOnce(privateKeyFile_, representation, HostStateFolder::hostKey);
}

HostIdentity HostIdentityStore::makeIdentity(const P256PrivateKey& privateKey, bool wasGenerated) const {
  Bytes publicPoint = identityStep("Could not export host public key: ", [&] { return privateKey.publicPoint(); });
  HostIdentity identity;
  identity.subjectPublicKeyInfo = p256SubjectPublicKeyInfo(publicPoint);
  identity.subjectPublicKeyInfoSHA256 = sha256(identity.subjectPublicKeyInfo);
  identity.hostID = hexString(std::span(identity.subjectPublicKeyInfoSHA256).first(hostIDByteCount));
  identity.wasGenerated = wasGenerated;
  identity.certificate =
      makeSelfSignedCertificate(privateKey, identity.subjectPublicKeyInfo, "Vemora " + identity.hostID);

  const unsigned char* cursor = identity.certificate.data();
  X509Owner certificate(d2i_X509(nullptr, &cursor, static_cast<long>(identity.certificate.size())));
  if (!certificate) {
    ERR_clear_error();
    throw HostError::identityUnavailable("Could not create host TLS certificate.");
  }
  auto tlsIdentity = std::make_shared<const HostTLSIdentity>(std::move(certificate), privateKey.sharedHandle());
  if (X509_check_private_key(tlsIdentity->certificate(), tlsIdentity->privateKey()) != 1) {
    ERR_clear_error();
    throw HostError::identityUnavailable("Could not bind host TLS certificate to its private key.");
  }
  identity.tlsIdentity = std::move(tlsIdentity);
  return identity;
}

Bytes HostIdentityStore::makeSelfSignedCertificate(const P256PrivateKey& privateKey,
                                                   std::span<const std::uint8_t> subjectPublicKeyInfo,
                                                   std::string_view commonName) const {
  auto now = clock_();
  Bytes serial;
  try {
    serial = randomBytes(serialSize, *serialSource_);
  } catch (const HostError& error) {
    throw HostError::identityUnavailable("Could not generate host TLS certificate serial: " + error.message());
  }
  Bytes tbs = SelfSignedCertificate::tbsCertificate(serial, commonName, now, subjectPublicKeyInfo);
  Bytes signature = identityStep("Could not sign host TLS certificate: ", [&] { return privateKey.signSHA256(tbs); });
  return SelfSignedCertificate::certificate(tbs, signature);
}

}  // namespace vemora
