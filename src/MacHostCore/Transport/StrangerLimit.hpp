#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "Base/Async/WakeSlot.hpp"

namespace vemora {

// Caps the connections the listener has accepted that have not paired or resumed
// yet, each counted until its socket is closed: one being closed still holds its
// descriptor and its TLS state. The listener takes a slot before each accept and
// waits while none is free, as OpenSSH's MaxStartups does, so that whatever an
// unknown sender opens costs at most this many descriptors and buffers.
class StrangerLimit : public std::enable_shared_from_this<StrangerLimit> {
 public:
  // One accepted connection's place, shared by whoever holds the connection (its
  // channel, and the runtime until the phone is admitted). The first release()
  // frees it, from any thread; so does the last holder letting go of it.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<StrangerLimit> limit) : limit_(std::move(limit)) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void release();

   private:
    const std::shared_ptr<StrangerLimit> limit_;
    std::atomic<bool> released_{false};
  };

  static std::shared_ptr<StrangerLimit> make(std::size_t capacity);
  explicit StrangerLimit(std::size_t capacity);

  // A slot, once fewer than the capacity are taken; none once closed. One caller
  // at a time.
  asio::awaitable<std::shared_ptr<Slot>> take();
  // Ends a wait in take(), and every later one, with none.
  void close();

  std::size_t taken() const;
  std::size_t capacity() const { return capacity_; }

 private:
  void give();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  const std::shared_ptr<WakeSlot> freed_ = WakeSlot::make();
};

}  // namespace vemora
