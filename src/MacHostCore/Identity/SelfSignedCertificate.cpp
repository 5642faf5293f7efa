#include "MacHostCore/Identity/SelfSignedCertificate.hpp"

#include <initializer_list>

#include "MacHostCore/Identity/DER.hpp"

namespace vemora::SelfSignedCertificate {

namespace {

constexpr std::uint8_t sequence = 0x30;
constexpr std::uint8_t set = 0x31;
constexpr std::uint8_t octetString = 0x04;
constexpr std::uint8_t bitString = 0x03;
constexpr std::uint8_t boolean = 0x01;
constexpr std::uint8_t explicitVersion = 0xA0;
constexpr std::uint8_t explicitExtensions = 0xA3;

Bytes joined(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes ecdsaWithSHA256() { return DER::tagged(sequence, DER::oid({1, 2, 840, 10045, 4, 3, 2})); }

Bytes name(std::string_view commonName) {
  Bytes attribute = DER::tagged(sequence, joined({DER::oid({2, 5, 4, 3}), DER::utf8String(commonName)}));
  return DER::tagged(sequence, DER::tagged(set, attribute));
}

Bytes extension(const std::vector<std::uint64_t>& id, bool critical, std::span<const std::uint8_t> value) {
  Bytes criticality = critical ? DER::tagged(boolean, Bytes{0xFF}) : Bytes{};
  return DER::tagged(sequence, joined({DER::oid(id), criticality, DER::tagged(octetString, value)}));
}

Bytes extensions() {
  // An empty SEQUENCE: not a CA, no path length.
  Bytes basicConstraints = extension({2, 5, 29, 19}, false, DER::tagged(sequence, Bytes{}));
  // Seven unused bits, then only bit 0: digitalSignature.
  Bytes keyUsage = extension({2, 5, 29, 15}, true, DER::tagged(bitString, Bytes{0x07, 0x80}));
  Bytes serverAuth = DER::oid({1, 3, 6, 1, 5, 5, 7, 3, 1});
  Bytes extendedKeyUsage = extension({2, 5, 29, 37}, false, DER::tagged(sequence, serverAuth));
  return DER::tagged(explicitExtensions, DER::tagged(sequence, joined({basicConstraints, keyUsage, extendedKeyUsage})));
}

}  // namespace

Bytes tbsCertificate(std::span<const std::uint8_t> serialMagnitude, std::string_view commonName,
                     std::chrono::system_clock::time_point now, std::span<const std::uint8_t> subjectPublicKeyInfo) {
  Bytes version = DER::tagged(explicitVersion, DER::integer(std::uint64_t{2}));
  Bytes subject = name(commonName);
  Bytes validity =
      DER::tagged(sequence, joined({DER::generalizedTime(now - backdating), DER::generalizedTime(now + lifetime)}));
  return DER::tagged(sequence, joined({version, DER::integer(serialMagnitude), ecdsaWithSHA256(), subject, validity,
                                       subject, subjectPublicKeyInfo, extensions()}));
}

Bytes certificate(std::span<const std::uint8_t> tbsCertificate, std::span<const std::uint8_t> signature) {
  // The BIT STRING's first content byte: no unused bits.
  Bytes signatureBits = joined({Bytes{0x00}, signature});
  return DER::tagged(sequence, joined({tbsCertificate, ecdsaWithSHA256(), DER::tagged(bitString, signatureBits)}));
}

}  // namespace vemora::SelfSignedCertificate
