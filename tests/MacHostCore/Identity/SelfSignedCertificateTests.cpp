// The host certificate byte for byte, and as OpenSSL (library and command line) reads it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "IdentityTestSupport.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "support/HexBytes.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono;
using test::concat;
using test::hexBytes;

const system_clock::time_point newYear2026 = sys_days{2026y / January / 1};
// The certificate must carry the signature algorithm element twice: inside the signed part and
// again just before the signature.
const Bytes ecdsaWithSHA256 = hexBytes("30 0A 06 08 2A 86 48 CE 3D 04 03 02");
const Bytes extensions = hexBytes(
    "A3 32 30 30"
    "30 09 06 03 55 1D 13 04 02 30 00"
    "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"
    "30 13 06 03 55 1D 25 04 0C 30 0A 06 08 2B 06 01 05 05 07 03 01");

// The prefix is fixed, length bytes included, so the expected name matches only a host ID of the
// length the store produces.
Bytes nameOf(const std::string& hostID) {
  return concat(hexBytes("30 32 31 30 30 2E 06 03 55 04 03 0C 27"), bytesOf("Vemora " + hostID));
}

// Loads an identity whose certificate was built at 2026-01-01 with the given serial bytes.
HostIdentity identityWithSerial(const std::filesystem::path& stateDirectory, const Bytes& serial) {
  // Serves the case's serial as the store's random bytes, copied to the front of the region asked
  // for, so the certificate's serial is known in advance.
  RandomByteSource fixedSerial([serial](std::span<std::uint8_t> region) {
    std::copy(serial.begin(), serial.end(), region.begin());
    return 0;
  });
  return HostIdentityStore(
             stateDirectory, [] { return newYear2026; }, fixedSerial)
      .loadOrCreate();
}

TEST(SelfSignedCertificate, IsBuiltElementByElementAndSignedWithTheHostKey) {
  test::TemporaryDirectory state;
  struct Case {
    const char* serial;
    const char* tbsHeader;
    const char* serialElement;
  };
  // Each case pairs a serial with the serial element and outer TBS header expected for it. The
  // length in that header grows or shrinks with the serial element.
  for (const auto& [serial, tbsHeader, serialElement] : {
           Case{"01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", "30 82 01 3E",
                "02 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
           Case{"80 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", "30 82 01 3F",
                "02 11 00 80 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
           Case{"00 00 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", "30 82 01 3C",
                "02 0E 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
       }) {
    SCOPED_TRACE(serial);
    HostIdentity identity = identityWithSerial(state.path(), hexBytes(serial));
    Bytes name = nameOf(identity.hostID);
    // The expected signed part is the case's header and the version element, followed by each part
    // below in certificate order, with the host name as both issuer and subject.
    Bytes expectedTBS = concat(hexBytes(tbsHeader), hexBytes("A0 03 02 01 02"));
    for (const Bytes& part : {hexBytes(serialElement), ecdsaWithSHA256, name,
                              concat(concat(hexBytes("30 22 18 0F"), bytesOf("20251231235900Z")),
                                     concat(hexBytes("18 0F"), bytesOf("20351230000000Z"))),
                              name, identity.subjectPublicKeyInfo, extensions}) {
      expectedTBS = concat(expectedTBS, part);
    }

    const Bytes& certificate = identity.certificate;
    ASSERT_EQ(test::derElementAt(certificate, 0), certificate);  // one element, nothing after it
    // Offset 4 assumes the outer header is four bytes, that is, a long-form length with two length
    // bytes.
    Bytes tbs = test::derElementAt(certificate, 4);
    EXPECT_EQ(tbs, expectedTBS);
    EXPECT_EQ(test::derElementAt(certificate, 4 + tbs.size()), ecdsaWithSHA256);
    Bytes signatureBits = test::derElementAt(certificate, 4 + tbs.size() + ecdsaWithSHA256.size());
    // The signature BIT STRING is read as a tag, one length byte and an unused-bits byte, so the
    // raw signature starts at index 3.
    ASSERT_GE(signatureBits.size(), 3u);
    EXPECT_EQ(signatureBits[0], 0x03);
    EXPECT_EQ(signatureBits[2], 0x00);  // no unused bits
    Bytes signature(signatureBits.begin() + 3, signatureBits.end());

    // d2i_PUBKEY parses the host's DER SubjectPublicKeyInfo and moves cursor past it. The
    // unique_ptr frees the key on every exit, including a failed assertion.
    const unsigned char* cursor = identity.subjectPublicKeyInfo.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(identity.subjectPublicKeyInfo.size())), EVP_PKEY_free);
    ASSERT_TRUE(publicKey);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verifier(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Verification hashes the signed part with SHA-256 and checks the signature against the host's
    // public key. A result of 1 means they matched.
    ASSERT_EQ(EVP_DigestVerifyInit(verifier.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(verifier.get(), signature.data(), signature.size(), tbs.data(), tbs.size()), 1);
  }
}

// Creates a real identity with the store's default clock and randomness, then writes its
// certificate as DER so the openssl command can read it.
class CertificateWithOpenSSLTool : public ::testing::Test {
 protected:
  void SetUp() override {
    identity = HostIdentityStore(directory.path() / "state").loadOrCreate();
    test::writeWholeFile(der, identity.certificate);
  }

  test::CommandResult openssl(const std::string& arguments) { return test::runCommand("openssl " + arguments); }

  test::TemporaryDirectory directory;
  std::filesystem::path der = directory.path() / "host.der";
  std::filesystem::path pem = directory.path() / "host.pem";
  HostIdentity identity;
};

TEST_F(CertificateWithOpenSSLTool, TextShowsVersionSubjectAndKeyUsages) {
  auto text = openssl("x509 -inform DER -noout -text -in '" + der.string() + "'");
  ASSERT_EQ(text.exitStatus, 0);
  const std::string name = "CN = Vemora " + identity.hostID;
  for (const std::string& expected : std::vector<std::string>{
           "Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: " + name, "Subject: " + name,
           "ASN1 OID: prime256v1", "X509v3 Basic Constraints: \n                CA:FALSE",
           "X509v3 Key Usage: critical\n                Digital Signature\n",
           "X509v3 Extended Key Usage: \n                TLS Web Server Authentication"}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\nin\n" << text.output;
  }
  // A comma after Digital Signature would mean a second key usage follows, so its absence shows
  // Digital Signature is the only one.
  EXPECT_EQ(text.output.find("X509v3 Key Usage: critical\n                Digital Signature,"), std::string::npos);
}

TEST_F(CertificateWithOpenSSLTool, SelfSignedPemVerifiesAgainstItself) {
  ASSERT_EQ(openssl("x509 -inform DER -in '" + der.string() + "' -out '" + pem.string() + "'").exitStatus, 0);
  // The self-signed certificate serves as its own trust anchor. On success, verify prints the file
  // name followed by OK.
  auto verify = openssl("verify -CAfile '" + pem.string() + "' '" + pem.string() + "'");
  EXPECT_EQ(verify.exitStatus, 0);
  EXPECT_EQ(verify.output, pem.string() + ": OK\n");
}

TEST_F(CertificateWithOpenSSLTool, PublicKeyHashBeginsWithTheHostID) {
  // Extracts the public key, converts it back to DER SubjectPublicKeyInfo and hashes it. With -r,
  // the digest's hex is the first thing printed.
  auto digest = test::runCommand("openssl x509 -inform DER -in '" + der.string() +
                                 "' -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r");
  ASSERT_EQ(digest.exitStatus, 0);
  // The host ID is the first 32 hex characters, which is the first 16 bytes of the key's SHA-256.
  EXPECT_EQ(digest.output.substr(0, 32), identity.hostID);
  EXPECT_EQ(digest.output.substr(0, 64), hexString(identity.subjectPublicKeyInfoSHA256));
}

}  // namespace
}  // namespace vemora
