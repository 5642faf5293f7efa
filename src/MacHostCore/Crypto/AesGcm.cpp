/*
 * Wraps OpenSSL's EVP interface to open many AES-256-GCM boxes in turn. The constructor binds the
 * cipher and key to one context. Each open then resets only the nonce, feeds the additional data
 * and the ciphertext, sets the expected tag and finalises, and the final step checks the tag.
 * Setup failures throw through require.
 */
#include "MacHostCore/Crypto/AesGcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace vemora {

namespace {

// Fetched once for the process: a fetch by name takes a lock and searches the
// providers' algorithms.
const EVP_CIPHER* aes256Gcm() {
  // A function-local static is initialised once, even with concurrent callers; a failed fetch
  // leaves null, which the constructor refuses.
  static const CipherOwner cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return cipher.get();
}

int intLength(std::span<const std::uint8_t> bytes) {
  // OpenSSL takes lengths as int, so a larger span is refused and never truncated.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw AesGcmError("AES-GCM input is too large.");
  return static_cast<int>(bytes.size());
}

void require(bool succeeded) {
  if (!succeeded) throw AesGcmError("AES-GCM cipher could not be set up.");
}

}  // namespace

AesGcmOpener::AesGcmOpener(std::span<const std::uint8_t> key) : context_(EVP_CIPHER_CTX_new()) {
  require(context_ != nullptr && aes256Gcm() != nullptr);
  // Leaving keyed_ false here is what makes open refuse every box.
  if (key.size() != kAes256KeySize) return;
  require(EVP_DecryptInit_ex2(context_.get(), aes256Gcm(), key.data(), nullptr, nullptr) == 1);
  keyed_ = true;
}

std::size_t AesGcmOpener::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
                               std::span<const std::uint8_t> tag, std::span<const std::uint8_t> additionalData,
                               std::span<std::uint8_t> plaintext) {
  if (!keyed_) throw AesGcmError("AES-256-GCM needs a 32-byte key.");
  if (nonce.size() != kAesGcmNonceSize) throw AesGcmError("AES-GCM needs a 12-byte nonce.");
  if (tag.size() != kAesGcmTagSize) throw AesGcmError("AES-GCM needs a 16-byte tag.");
  if (plaintext.size() < ciphertext.size()) throw AesGcmError("AES-GCM output space is too small.");

  // A null cipher and a null key keep the key expanded at construction, so only the nonce is set.
  require(EVP_DecryptInit_ex2(context_.get(), nullptr, nullptr, nonce.data(), nullptr) == 1);
  int written = 0;
  if (!additionalData.empty()) {
    // A null output buffer makes this update count as additional data.
    require(EVP_DecryptUpdate(context_.get(), nullptr, &written, additionalData.data(), intLength(additionalData)) ==
            1);
  }
  int produced = 0;
  if (!ciphertext.empty()) {
    require(EVP_DecryptUpdate(context_.get(), plaintext.data(), &produced, ciphertext.data(), intLength(ciphertext)) ==
            1);
  }
  // OpenSSL reads the expected tag through a non-const pointer but does not write it.
  require(EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                              const_cast<std::uint8_t*>(tag.data())) == 1);
  int finalBytes = 0;
  if (EVP_DecryptFinal_ex(context_.get(), plaintext.data() + produced, &finalBytes) != 1) {
    // Decryption wrote plaintext before the tag was checked, so the whole region it wrote is
    // wiped.
    OPENSSL_cleanse(plaintext.data(), ciphertext.size());
    throw AesGcmError("AES-GCM authentication failed.");
  }
  return static_cast<std::size_t>(produced + finalBytes);
}

}  // namespace vemora
