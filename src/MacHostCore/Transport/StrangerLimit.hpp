#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Base/Async/WakeSlot.hpp"

namespace vemora {

// A stranger is a connection the listener has accepted whose phone has not yet
// paired or resumed and said hello: until then nothing tells it from a flood.
// Strangers owe the host nothing and are owed nothing: one is closed at once,
// without a TLS goodbye, and it counts until its socket is closed.
//
// This caps them. The listener takes a slot before each accept and waits while
// none is free, as OpenSSH's MaxStartups does, so that whatever an unknown sender
// opens costs at most this many descriptors and buffers. A stranger's TLS state
// costs far more than its socket: its channel makes it only once the stranger's
// first TLS record is whole, and only when the gate given here lets it, which
// may close another stranger to make room.
class StrangerLimit : public std::enable_shared_from_this<StrangerLimit> {
 public:
  class Slot;
  // Asked, on the channel's strand, whether the stranger of `slot` may make its
  // TLS state now; false once the strangers are no longer served.
  using TlsGate = std::function<bool(const Slot& slot)>;

  // One stranger's place, shared by whoever holds the connection (its channel,
  // and the runtime until the phone is admitted), with where it comes from,
  // which decides whose handshake takes the next turn. The first release()
  // frees it, from any thread, and the connection is a stranger no more; so does
  // the last holder letting go of it.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<StrangerLimit> limit) : limit_(std::move(limit)) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void release();
    bool released() const { return released_; }

    // Set once by the listener when it accepts, before anyone else holds the slot.
    void setSource(std::string source) { source_ = std::move(source); }
    const std::string& source() const { return source_; }

    // Whether the stranger may make its TLS state now (see TlsGate); every one
    // may where no gate was given. Asked once, by its channel.
    bool mayBeginTls();
    // The gate has been asked: the stranger holds TLS state (or is closing), also
    // while the gate still answers.
    bool beganTls() const { return beganTls_; }

   private:
    const std::shared_ptr<StrangerLimit> limit_;
    std::atomic<bool> released_{false};
    std::atomic<bool> beganTls_{false};
    std::string source_;
  };

  // The source strangers' handshakes take turns by: an address, IPv4 (also one
  // an IPv6 socket shows mapped) or IPv6. Not an IPv6 /64: with address
  // autoconfiguration every device of a network shares one, and a flood from
  // any of them would take the phone's turns.
  static std::string sourceOf(const asio::ip::address& address);

  // The listener takes up to this many connections from its queue at once. The
  // cap's owner keeps as many slots free of waiting strangers, so that a batch
  // does not wait for the closes of those its arrivals evict.
  static constexpr std::size_t mostAcceptedAtOnce = 16;

  static std::shared_ptr<StrangerLimit> make(std::size_t capacity, TlsGate tlsGate = {});
  StrangerLimit(std::size_t capacity, TlsGate tlsGate);

  // A slot, once fewer than the capacity are taken; none once closed. One caller
  // at a time.
  asio::awaitable<std::shared_ptr<Slot>> take();
  // A slot if one is free now; none otherwise or once closed.
  std::shared_ptr<Slot> tryTake();
  // Ends a wait in take(), and every later one, with none.
  void close();

  std::size_t taken() const;
  std::size_t capacity() const { return capacity_; }

 private:
  void give();

  const std::size_t capacity_;
  const TlsGate tlsGate_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  const std::shared_ptr<WakeSlot> freed_ = WakeSlot::make();
};

}  // namespace vemora
