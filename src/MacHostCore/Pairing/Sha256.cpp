/*
 * Computes a SHA-256 digest with OpenSSL's one-shot EVP_Digest into a 32-byte buffer, and throws
 * HostError when OpenSSL reports failure.
 */
#include "MacHostCore/Pairing/Sha256.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "MacHostCore/HostError.hpp"

namespace vemora {

Bytes sha256(std::span<const std::uint8_t> data) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    throw HostError::operationFailed("SHA-256 digest failed.");
  }
  return digest;
}

}  // namespace vemora
