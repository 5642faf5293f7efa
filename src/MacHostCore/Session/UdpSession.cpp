/*
 * Checks and decrypts one sealed datagram. The length and nonce-prefix checks run without the
 * lock. Decryption, envelope decoding and the replay check then run together under openMutex_,
 * which serialises use of the one cipher context, the plaintext buffer and the replay window.
 */
#include "MacHostCore/Session/UdpSession.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"

namespace vemora {

namespace {

constexpr std::size_t kHeaderSize = 1;
constexpr std::size_t kNoncePrefixSize = 4;
// With the 12-byte nonce, the tag starts at byte 13 and the ciphertext at byte 29. The 30-byte
// minimum therefore leaves at least one ciphertext byte.
constexpr std::size_t kTagOffset = kHeaderSize + kAesGcmNonceSize;
constexpr std::size_t kCiphertextOffset = kTagOffset + kAesGcmTagSize;

// Reads the first 8 bytes, most significant first; bytes 00 00 00 00 00 00 01 02 give 258.
std::uint64_t readUInt64BE(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes.first(8)) value = (value << 8) | byte;
  return value;
}

}  // namespace

UdpSession::UdpSession(Bytes key, Bytes clientNoncePrefix)
    : clientNoncePrefix_(std::move(clientNoncePrefix)), opener_(key) {
  // Wipes the constructor's own copy of the key once the opener has been built from it.
  OPENSSL_cleanse(key.data(), key.size());
}

Vemora_V1_Envelope UdpSession::open(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinimumDatagramSize) throw HostError::protocolViolation("UDP packet too short.");

  const auto header = datagram.first(kHeaderSize);
  const auto nonce = datagram.subspan(kHeaderSize, kAesGcmNonceSize);
  const auto prefix = nonce.first(kNoncePrefixSize);
  // The size check makes an announced prefix of any other length fail at once rather than being
  // compared.
  if (clientNoncePrefix_.size() != kNoncePrefixSize || !std::ranges::equal(prefix, clientNoncePrefix_)) {
    throw HostError::authenticationFailed("UDP nonce prefix mismatch.");
  }
  const std::uint64_t sequence = readUInt64BE(nonce.subspan(kNoncePrefixSize));
  const auto ciphertext = datagram.subspan(kCiphertextOffset);

  return withLock(openMutex_, [&] {
    // The buffer only grows, so a stream of datagrams of one size allocates once.
    if (plaintext_.size() < ciphertext.size()) plaintext_.resize(ciphertext.size());
    // The header is passed as the additional data. The return value is the plaintext length, which
    // can be shorter than the buffer.
    const std::size_t size =
        opener_.open(nonce, ciphertext, datagram.subspan(kTagOffset, kAesGcmTagSize), header, plaintext_);
    Vemora_V1_Envelope envelope = decodeMessage<Vemora_V1_Envelope>(std::span(plaintext_).first(size));
    // Only an authenticated, decodable datagram moves the window, so of two copies
    // opened at once exactly one is accepted.
    if (!replayWindow_.commit(sequence)) throw HostError::authenticationFailed("UDP replay rejected.");
    return envelope;
  });
}

}  // namespace vemora
