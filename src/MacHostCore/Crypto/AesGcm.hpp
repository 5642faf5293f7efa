#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>

#include "Base/Bytes.hpp"
#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

namespace vemora {

// A sealed box that does not open: wrong key, altered byte, wrong additional data,
// or parameters of the wrong size. The message never carries key material.
class AesGcmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// Opens many AES-256-GCM boxes sealed under one key. A stream of small boxes
// would otherwise pay for looking the cipher up and expanding the key on every
// box, which costs more than opening it; here the key is expanded once and each
// box sets only its nonce. One box at a time: the owner serialises. The expanded
// key is wiped when the opener goes (OpenSSL clears a context as it frees it).
class AesGcmOpener {
 public:
  // A key of the wrong size gives an opener that refuses every box, as if it were
  // sealed under another key.
  explicit AesGcmOpener(std::span<const std::uint8_t> key);

  // Authenticates `additionalData`, `ciphertext` and `tag` under `nonce` and
  // writes the plaintext to the front of `plaintext` (at least ciphertext.size()
  // bytes); returns its size. When the box does not authenticate, nothing of it is
  // left in `plaintext`. Throws AesGcmError.
  std::size_t open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
                   std::span<const std::uint8_t> tag, std::span<const std::uint8_t> additionalData,
                   std::span<std::uint8_t> plaintext);

 private:
  CipherContextOwner context_;
  bool keyed_ = false;
};

}  // namespace vemora
