#include "MacHostCore/Crypto/AesGcm.hpp"

#include <openssl/evp.h>

#include <climits>

#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

namespace {

int intLength(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw AesGcmError("AES-GCM input is too large.");
  return static_cast<int>(bytes.size());
}

void require(bool succeeded) {
  if (!succeeded) throw AesGcmError("AES-GCM cipher could not be set up.");
}

}  // namespace

Bytes aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                 std::span<const std::uint8_t> additionalData) {
  if (key.size() != kAes256KeySize) throw AesGcmError("AES-256-GCM needs a 32-byte key.");
  if (nonce.size() != kAesGcmNonceSize) throw AesGcmError("AES-GCM needs a 12-byte nonce.");
  if (tag.size() != kAesGcmTagSize) throw AesGcmError("AES-GCM needs a 16-byte tag.");

  CipherContextOwner context(EVP_CIPHER_CTX_new());
  require(context != nullptr);
  require(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1);

  int written = 0;
  if (!additionalData.empty()) {
    require(EVP_DecryptUpdate(context.get(), nullptr, &written, additionalData.data(), intLength(additionalData)) == 1);
  }
  Bytes plaintext(ciphertext.size());
  int produced = 0;
  if (!ciphertext.empty()) {
    require(EVP_DecryptUpdate(context.get(), plaintext.data(), &produced, ciphertext.data(), intLength(ciphertext)) ==
            1);
  }
  // OpenSSL reads the expected tag through a non-const pointer but does not write it.
  Bytes expectedTag(tag.begin(), tag.end());
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expectedTag.size()),
                              expectedTag.data()) == 1);
  int finalBytes = 0;
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + produced, &finalBytes) != 1) {
    throw AesGcmError("AES-GCM authentication failed.");
  }
  plaintext.resize(static_cast<std::size_t>(produced + finalBytes));
  return plaintext;
}

}  // namespace vemora
