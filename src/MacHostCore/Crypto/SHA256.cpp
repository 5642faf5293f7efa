/*
 * One-shot SHA-256 through EVP_Digest; a failure becomes an OpenSSLError carrying the queue's root
 * cause.
 */
#include "MacHostCore/Crypto/SHA256.hpp"

#include <openssl/evp.h>

#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

Bytes sha256(std::span<const std::uint8_t> data) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) throw OpenSSLError();
  return digest;
}

}  // namespace vemora
