/*
 * Exercises the store that keeps the host's P-256 private key under a state directory and builds
 * an identity from it on each load: the SubjectPublicKeyInfo, its SHA-256, a host ID, a
 * certificate with a fresh serial, and an OpenSSL TLS identity. The tests cover the file layout
 * and its permissions, reuse of a saved key, and rejection of unusable key files without touching
 * them. They also cover filesystem errors passing through, keeping the saved key when certificate
 * generation fails, and concurrent first loads agreeing on one key.
 */
#include "MacHostCore/Identity/HostIdentityStore.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "Base/HostError.hpp"
#include "IdentityTestSupport.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "MacHostCore/Identity/P256PrivateKey.hpp"
#include "support/HexBytes.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono;
using test::concat;
using test::hexBytes;

// The first 26 bytes every P-256 SubjectPublicKeyInfo has in common; the 65-byte public point
// follows, for 91 bytes in all.
const Bytes spkiPrefix = hexBytes("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07 03 42 00");

// Offset 4 skips the certificate's four-byte header to reach the TBS element. Inside it, the
// header is 4 bytes when the length takes two bytes (0x82) and is taken as 3 otherwise, and the
// version element takes 5 more before the serial.
Bytes serialOf(const HostIdentity& identity) {
  Bytes tbs = test::derElementAt(identity.certificate, 4);
  std::size_t serialOffset = tbs[1] == 0x82 ? 4 + 5 : 3 + 5;  // after the TBS header and the version
  return test::derElementAt(tbs, serialOffset);
}

// Computes the expected host ID from key-file bytes. The first 65 bytes are the public point, and
// the ID is the hex of the first 16 bytes of the SHA-256 of that point's SubjectPublicKeyInfo,
// which is 32 characters.
std::string hostIDOf(const Bytes& x963) {
  Bytes point(x963.begin(), x963.begin() + 65);
  Bytes hash = sha256(HostIdentityStore::p256SubjectPublicKeyInfo(point));
  return hexString(std::span(hash).first(16));
}

// Each test gets a fresh temporary directory, and the store is rooted two levels below it, so the
// load has to create the missing parents.
class HostIdentityStoreTest : public ::testing::Test {
 protected:
  test::TemporaryDirectory temporary;
  std::filesystem::path stateDirectory = temporary.path() / "state" / "Vemora";
  HostIdentityStore store{stateDirectory};
};

TEST_F(HostIdentityStoreTest, FirstLoadCreatesTheKeyAndLaterLoadsReuseItWithAFreshCertificate) {
  // A load on an empty directory generates a new key.
  HostIdentity first = store.loadOrCreate();
  EXPECT_TRUE(first.wasGenerated);
  EXPECT_EQ(store.identityDirectory(), stateDirectory / "identity");
  EXPECT_EQ(store.privateKeyFile(), stateDirectory / "identity" / "host-private-key.p256.x963");
  // The directory must be owner-only (0700) and the key file owner read-write (0600).
  EXPECT_EQ(test::permissionBits(store.identityDirectory()), 0700u);
  EXPECT_EQ(test::permissionBits(store.privateKeyFile()), 0600u);
  // Nothing but the key is left behind in the identity directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.identityDirectory()), {}), 1);

  Bytes keyFile = test::readWholeFile(store.privateKeyFile());
  // The 97 bytes are the 65-byte uncompressed public point, starting with 0x04, followed by the
  // 32-byte scalar.
  ASSERT_EQ(keyFile.size(), 97u);
  EXPECT_EQ(keyFile[0], 0x04);
  ASSERT_EQ(first.subjectPublicKeyInfo.size(), 91u);
  EXPECT_EQ(Bytes(first.subjectPublicKeyInfo.begin(), first.subjectPublicKeyInfo.begin() + 26), spkiPrefix);
  EXPECT_EQ(Bytes(first.subjectPublicKeyInfo.begin() + 26, first.subjectPublicKeyInfo.end()),
            Bytes(keyFile.begin(), keyFile.begin() + 65));
  // The host ID chain: SHA-256 of the SubjectPublicKeyInfo, first 16 bytes, lowercase hex.
  EXPECT_EQ(first.subjectPublicKeyInfoSHA256, sha256(first.subjectPublicKeyInfo));
  EXPECT_EQ(first.hostID, hexString(std::span(first.subjectPublicKeyInfoSHA256).first(16)));
  EXPECT_EQ(first.hostID.size(), 32u);

  HostIdentity second = store.loadOrCreate();
  EXPECT_FALSE(second.wasGenerated);
  EXPECT_EQ(second.hostID, first.hostID);
  EXPECT_EQ(second.subjectPublicKeyInfo, first.subjectPublicKeyInfo);
  EXPECT_EQ(second.subjectPublicKeyInfoSHA256, first.subjectPublicKeyInfoSHA256);
  // Reusing the key still issues a new serial and a different TLS identity on each load.
  EXPECT_NE(serialOf(second), serialOf(first));
  EXPECT_NE(second.tlsIdentity, first.tlsIdentity);
  // A load that reuses the key leaves the file byte-identical.
  EXPECT_EQ(test::readWholeFile(store.privateKeyFile()), keyFile);
}

TEST_F(HostIdentityStoreTest, OurSubjectPublicKeyInfoIsOpenSSLsOwnEncodingOfTheKey) {
  HostIdentity identity = store.loadOrCreate();
  unsigned char* encoded = nullptr;
  // i2d_PUBKEY allocates the output buffer when it is passed a null pointer, so the buffer is
  // released with OPENSSL_free.
  int length = i2d_PUBKEY(identity.tlsIdentity->privateKey(), &encoded);
  ASSERT_GT(length, 0);
  Bytes openssl(encoded, encoded + length);
  OPENSSL_free(encoded);
  EXPECT_EQ(identity.subjectPublicKeyInfo, openssl);
}

TEST_F(HostIdentityStoreTest, ExistingIdentityDirectoryIsClosedToOthers) {
  std::filesystem::create_directories(store.identityDirectory());
  // perms::all opens the directory to everyone, and the load must tighten it back to 0700.
  std::filesystem::permissions(store.identityDirectory(), std::filesystem::perms::all);
  store.loadOrCreate();
  EXPECT_EQ(test::permissionBits(store.identityDirectory()), 0700u);
}

TEST_F(HostIdentityStoreTest, KeyFileIsPrivateWhateverTheUmask) {
  // A umask of 0277 would remove owner write and every group and other bit from new files. The
  // load must still produce 0700 and 0600. The umask is process-wide, so it is restored right
  // after the load.
  mode_t previous = ::umask(0277);
  HostIdentity identity = store.loadOrCreate();
  ::umask(previous);
  EXPECT_TRUE(identity.wasGenerated);
  EXPECT_EQ(test::permissionBits(store.identityDirectory()), 0700u);
  EXPECT_EQ(test::permissionBits(store.privateKeyFile()), 0600u);
}

// A key file as the host writes it: ours alone to read.
void writeKeyFile(const std::filesystem::path& file, const Bytes& content) {
  test::writeWholeFile(file, content);
  // The permissions match what the store itself writes.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(HostIdentityStoreTest, AnExistingValidKeyFileIsTheIdentity) {
  // x963Representation is the same 97-byte layout the store saves.
  Bytes x963 = P256PrivateKey::generate().x963Representation();
  std::filesystem::create_directories(store.identityDirectory());
  writeKeyFile(store.privateKeyFile(), x963);
  HostIdentity identity = store.loadOrCreate();
  EXPECT_FALSE(identity.wasGenerated);
  // The identity comes from the supplied key, not from a newly generated one.
  EXPECT_EQ(identity.hostID, hostIDOf(x963));
  EXPECT_EQ(test::readWholeFile(store.privateKeyFile()), x963);
}

TEST_F(HostIdentityStoreTest, UnusableKeyFileFailsEveryLoadAndIsLeftAsItWas) {
  Bytes valid = P256PrivateKey::generate().x963Representation();
  Bytes other = P256PrivateKey::generate().x963Representation();
  // Keeps the valid key's 65-byte public point and replaces the scalar, so the pair no longer
  // matches unless the scalar does.
  auto withScalar = [&](Bytes scalar) {
    Bytes key(valid.begin(), valid.begin() + 65);
    return concat(key, scalar);
  };
  Bytes offCurve = valid;
  // Flipping the low bit of the last Y byte moves the point off the curve.
  offCurve[64] ^= 0x01;  // Y no longer matches X
  // The group order n of P-256: the first scalar that is out of range.
  Bytes order = hexBytes("FFFFFFFF 00000000 FFFFFFFF FFFFFFFF BCE6FAAD A7179E84 F3B9CAC2 FC632551");
  struct Case {
    const char* name;
    Bytes content;
  };
  for (const auto& [name, content] : {
           // Every case here is rejected: a length one byte short or long, empty, all zeros,
           // another key's scalar with this point, a scalar of 0 or of the group order, a point
           // off the curve, and the 0x02 compressed marker.
           Case{"empty", {}},
           Case{"truncated", Bytes(valid.begin(), valid.end() - 1)},
           Case{"one byte too long", concat(valid, Bytes{0x00})},
           Case{"all zero", Bytes(97, 0x00)},
           Case{"public point of another key", withScalar(Bytes(other.begin() + 65, other.end()))},
           Case{"zero scalar", withScalar(Bytes(32, 0x00))},
           Case{"scalar equal to the group order", withScalar(order)},
           Case{"point off the curve", offCurve},
           Case{"compressed point marker",
                [&] {
                  Bytes compressed = valid;
                  compressed[0] = 0x02;
                  return compressed;
                }()},
       }) {
    // SCOPED_TRACE labels every failure with the case name.
    SCOPED_TRACE(name);
    std::filesystem::create_directories(store.identityDirectory());
    writeKeyFile(store.privateKeyFile(), content);
    // A second attempt proves the first failed load did not replace the file with a fresh key.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        store.loadOrCreate();
        ADD_FAILURE() << "the load succeeded";
      } catch (const HostError& error) {
        EXPECT_EQ(error.kind(), HostErrorKind::identityUnavailable);
        // The message must carry this prefix plus some detail after it.
        EXPECT_TRUE(error.message().starts_with("Could not load host private key from state: ")) << error.message();
        EXPECT_GT(error.message().size(), std::string("Could not load host private key from state: ").size());
      }
      // The bad file is left exactly as it was written.
      EXPECT_EQ(test::readWholeFile(store.privateKeyFile()), content);
    }
  }
}

TEST_F(HostIdentityStoreTest, FileSystemFailuresPassThroughUnchanged) {
  // With a directory where the key file belongs, the load throws filesystem_error rather than
  // HostError.
  std::filesystem::create_directories(store.privateKeyFile());  // a directory where the key belongs
  EXPECT_THROW(store.loadOrCreate(), std::filesystem::filesystem_error);

  test::TemporaryDirectory other;
  // A regular file named identity blocks creating the identity directory.
  test::writeWholeFile(other.path() / "identity", bytesOf("not a directory"));
  EXPECT_THROW(HostIdentityStore(other.path()).loadOrCreate(), std::filesystem::filesystem_error);
}

TEST_F(HostIdentityStoreTest, FailedCertificateAfterSavingKeepsTheNewKeyForTheNextLoad) {
  // A random source that returns the nonzero status -25300 makes serial generation fail, and the
  // status appears in the error message.
  RandomByteSource failing([](std::span<std::uint8_t>) { return -25300; });
  // The store takes the state directory, a clock and a random source.
  HostIdentityStore failingStore(stateDirectory, system_clock::now, failing);
  try {
    failingStore.loadOrCreate();
    FAIL() << "the load succeeded";
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::identityUnavailable("Could not generate host TLS certificate serial: Secure random "
                                                    "generation failed with status -25300."));
  }
  // The fixture's store shares the same directory, so it reads the key the failing load saved.
  Bytes saved = test::readWholeFile(store.privateKeyFile());
  HostIdentity identity = store.loadOrCreate();
  // The next load reuses that saved key instead of generating another.
  EXPECT_FALSE(identity.wasGenerated);
  EXPECT_EQ(identity.hostID, hostIDOf(saved));
}

TEST_F(HostIdentityStoreTest, LoadersRacingOnTheFirstLoadAllGetTheOneSavedKey) {
  constexpr int loaders = 8;
  std::vector<HostIdentity> identities(loaders);
  // The barrier releases all eight threads together so their first loads overlap.
  std::barrier start(loaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < loaders; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread uses its own store on the same directory.
      identities[i] = HostIdentityStore(stateDirectory).loadOrCreate();
    });
  }
  for (auto& thread : threads) thread.join();
  std::string saved = hostIDOf(test::readWholeFile(store.privateKeyFile()));
  // Exactly one loader generates the key, and every other one loads it.
  EXPECT_EQ(std::count_if(identities.begin(), identities.end(), [](auto& id) { return id.wasGenerated; }), 1);
  for (const auto& identity : identities) EXPECT_EQ(identity.hostID, saved);
  // The race leaves only the key file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.identityDirectory()), {}), 1);
}

TEST_F(HostIdentityStoreTest, TlsIdentityIsAcceptedByAnSslContext) {
  HostIdentity identity = store.loadOrCreate();
  ASSERT_TRUE(identity.tlsIdentity);
  // The unique_ptr frees the context on every exit, including an early return from a failed
  // ASSERT.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  ASSERT_TRUE(context);
  EXPECT_EQ(SSL_CTX_use_certificate(context.get(), identity.tlsIdentity->certificate()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(context.get(), identity.tlsIdentity->privateKey()), 1);
  // SSL_CTX_check_private_key returns 1 only when the key matches the certificate.
  EXPECT_EQ(SSL_CTX_check_private_key(context.get()), 1);

  unsigned char* encoded = nullptr;
  int length = i2d_X509(identity.tlsIdentity->certificate(), &encoded);
  ASSERT_GT(length, 0);
  // OpenSSL's DER encoding of the certificate must equal the identity's certificate bytes.
  EXPECT_EQ(Bytes(encoded, encoded + length), identity.certificate);
  OPENSSL_free(encoded);
}

}  // namespace
}  // namespace vemora
