#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "Base/Bytes.hpp"
#include "MacHostCore/Crypto/AesGcm.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Session/UdpReplayWindow.hpp"

namespace vemora {

// Opens the sealed pointer datagrams of one handshake. A datagram is
//   header (1, the additional data) | nonce prefix (4) | sequence (8, big-endian) |
//   tag (16) | ciphertext of one envelope (1 or more),
// and the AES-GCM nonce is the 12 bytes of prefix and sequence. The tag comes
// before the ciphertext. Shared by std::shared_ptr between the coordinator and the
// datagram handlers; `open` is safe to call from several threads at once, though
// datagrams come one after another and so the session's one cipher context and
// plaintext buffer, which opens hold in turn, are never waited for in practice.
class UdpSession {
 public:
  static constexpr std::size_t kMinimumDatagramSize = 30;

  // `key` is the 32-byte key sent in the host hello; `clientNoncePrefix` is the
  // phone's prefix exactly as announced (only 4 bytes can ever match). The
  // session keeps the key only inside its cipher context, wiped when it ends.
  UdpSession(Bytes key, Bytes clientNoncePrefix);
  UdpSession(const UdpSession&) = delete;
  UdpSession& operator=(const UdpSession&) = delete;

  // The envelope inside `datagram`. Throws HostError (too short, prefix mismatch,
  // replay), AesGcmError when it does not authenticate, ProtobufDecodingError when
  // the plaintext is no envelope. Only an accepted datagram moves the replay window.
  Vemora_V1_Envelope open(std::span<const std::uint8_t> datagram);

 private:
  const Bytes clientNoncePrefix_;
  std::mutex openMutex_;
  AesGcmOpener opener_;
  Bytes plaintext_;
  UdpReplayWindow replayWindow_;
};

}  // namespace vemora
