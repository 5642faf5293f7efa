#pragma once

#include <asio/awaitable.hpp>

#include <chrono>

#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// One framed connection to a phone. The tasks that use a connection share its
// channel through std::shared_ptr, and the host tells connections apart by that
// pointer's identity, never by value. Any number of tasks may send at once, each
// frame leaving whole; exactly one task receives.
class HostRuntimeChannel {
 public:
  HostRuntimeChannel() = default;
  HostRuntimeChannel(const HostRuntimeChannel&) = delete;
  HostRuntimeChannel& operator=(const HostRuntimeChannel&) = delete;
  virtual ~HostRuntimeChannel() = default;

  // Completes only once the transport has taken the whole frame, so a caller that
  // bounds a goodbye in time really waits for the goodbye to leave.
  virtual asio::awaitable<void> sendEnvelope(Vemora_V1_Envelope envelope) = 0;

  // The next envelope of the stream, in order.
  virtual asio::awaitable<Vemora_V1_Envelope> receiveEnvelope() = 0;

  // Whether the peer has sent anything that counts: its whole first TLS record,
  // the first thing only a phone's connection does (a byte, or part of the
  // record, is no more than nothing). Until then the connection holds no TLS
  // state. Callable from any thread; false once closed.
  virtual bool hasSentAnything() const = 0;

  // Since when the host has been waiting on the peer: its last step, its accept
  // until it has sent anything that counts; never earlier than before. Steps are
  // the TLS handshake's own (its first record whole, the host's flight sent, the
  // handshake done) and, after it, whole frames; bytes, records and fragments of
  // a handshake message are none, since they cost a sender nothing. A phone
  // answers within a round trip at each step; a stalled or dripping stranger
  // falls behind. Callable from any thread.
  virtual std::chrono::steady_clock::time_point waitingSince() const = 0;

  // Ends the connection at once, without flushing; pending and later sends and
  // receives fail. Callable from any thread, and again without further effect.
  // Dropping the last reference does not close: whoever is done with it closes.
  virtual void close() = 0;
};

}  // namespace vemora
