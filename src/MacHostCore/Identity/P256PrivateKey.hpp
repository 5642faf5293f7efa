#pragma once

#include <span>

#include "Base/Bytes.hpp"
#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

// A P-256 private key held in memory only. Every failure throws OpenSSLError.
class P256PrivateKey {
 public:
  // ANSI X9.63 form: 04 || X || Y || scalar, each 32 bytes big-endian.
  static constexpr std::size_t x963Size = 97;
  static constexpr std::size_t publicPointSize = 65;

  static P256PrivateKey generate();
  // Accepts only a complete, consistent key: the point must lie on the curve, the
  // scalar must be in range, and the point must be the scalar's public key.
  static P256PrivateKey fromX963(std::span<const std::uint8_t> representation);

  Bytes x963Representation() const;
  // The uncompressed public point 04 || X || Y.
  Bytes publicPoint() const;
  // ECDSA over SHA-256 of `message`; the signature is the DER SEQUENCE of r and s.
  Bytes signSHA256(std::span<const std::uint8_t> message) const;

  // A new reference to the same key, for owners such as the TLS identity.
  EVPPKeyOwner sharedHandle() const;

 private:
  explicit P256PrivateKey(EVPPKeyOwner key) : key_(std::move(key)) {}
  EVPPKeyOwner key_;
};

}  // namespace vemora
