#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>

#include "MacHostCore/Bytes.hpp"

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

// Authenticates `additionalData`, `ciphertext` and `tag` under `key` and `nonce`
// with AES-256-GCM and returns the plaintext; no plaintext leaves unless the tag
// authenticates. Throws AesGcmError.
Bytes aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                 std::span<const std::uint8_t> additionalData);

}  // namespace vemora
