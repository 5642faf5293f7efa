/*
 * Encodes bytes as Base64 with OpenSSL's EVP_EncodeBlock; the URL-safe unpadded form rewrites that
 * output.
 */
#include "MacHostCore/Pairing/Base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "Base/HostError.hpp"

namespace vemora {

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
  // Keeps the encoded length within the int that EVP_EncodeBlock takes and returns.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3)) {
    throw HostError::operationFailed("Data is too large to encode in Base64.");
  }
  // Four characters per started three-byte group, plus one for the NUL EVP_EncodeBlock writes; 5
  // bytes give 8 + 1.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string base64URLEncodedUnpadded(std::span<const std::uint8_t> bytes) {
  std::string text = base64Encoded(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

}  // namespace vemora
