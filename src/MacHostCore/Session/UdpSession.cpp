#include "MacHostCore/Session/UdpSession.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "MacHostCore/Crypto/AesGcm.hpp"
#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"

namespace vemora {

namespace {

constexpr std::size_t kHeaderSize = 1;
constexpr std::size_t kNoncePrefixSize = 4;
constexpr std::size_t kTagOffset = kHeaderSize + kAesGcmNonceSize;
constexpr std::size_t kCiphertextOffset = kTagOffset + kAesGcmTagSize;

std::uint64_t readUInt64BE(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes.first(8)) value = (value << 8) | byte;
  return value;
}

}  // namespace

UdpSession::UdpSession(Bytes key, Bytes clientNoncePrefix)
    : key_(std::move(key)), clientNoncePrefix_(std::move(clientNoncePrefix)) {}

// The key is worth nothing once the session is gone; leave no copy in freed memory.
UdpSession::~UdpSession() { OPENSSL_cleanse(key_.data(), key_.size()); }

Vemora_V1_Envelope UdpSession::open(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinimumDatagramSize) throw HostError::protocolViolation("UDP packet too short.");

  const auto header = datagram.first(kHeaderSize);
  const auto nonce = datagram.subspan(kHeaderSize, kAesGcmNonceSize);
  const auto prefix = nonce.first(kNoncePrefixSize);
  if (clientNoncePrefix_.size() != kNoncePrefixSize || !std::ranges::equal(prefix, clientNoncePrefix_)) {
    throw HostError::authenticationFailed("UDP nonce prefix mismatch.");
  }
  const std::uint64_t sequence = readUInt64BE(nonce.subspan(kNoncePrefixSize));

  const Bytes plaintext = aesGcmOpen(key_, nonce, datagram.subspan(kCiphertextOffset),
                                     datagram.subspan(kTagOffset, kAesGcmTagSize), header);
  auto envelope = decodeMessage<Vemora_V1_Envelope>(plaintext);

  // Decryption and decoding run unlocked; only the replay decision is serialised,
  // so of two copies of a datagram opened at once exactly one is accepted.
  if (!commitAuthenticatedSequence(sequence)) throw HostError::authenticationFailed("UDP replay rejected.");
  return envelope;
}

bool UdpSession::commitAuthenticatedSequence(std::uint64_t sequence) {
  std::lock_guard guard(replayLock_);
  return replayWindow_.commit(sequence);
}

}  // namespace vemora
