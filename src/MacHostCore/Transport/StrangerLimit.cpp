#include "MacHostCore/Transport/StrangerLimit.hpp"

#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

void StrangerLimit::Slot::release() {
  if (!released_.exchange(true)) limit_->give();
}

bool StrangerLimit::Slot::mayBeginTls() {
  // Set before the gate answers, so that whoever counts those holding TLS state
  // and meets this slot first meanwhile counts it too.
  beganTls_ = true;
  return !limit_->tlsGate_ || limit_->tlsGate_(*this);
}

std::string StrangerLimit::sourceOf(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  return v6.to_string();
}

std::shared_ptr<StrangerLimit> StrangerLimit::make(std::size_t capacity, TlsGate tlsGate) {
  return std::make_shared<StrangerLimit>(capacity, std::move(tlsGate));
}

StrangerLimit::StrangerLimit(std::size_t capacity, TlsGate tlsGate)
    : capacity_(capacity), tlsGate_(std::move(tlsGate)) {}

asio::awaitable<std::shared_ptr<StrangerLimit::Slot>> StrangerLimit::take() {
  for (;;) {
    if (std::shared_ptr<Slot> slot = tryTake()) co_return slot;
    if (withLock(mutex_, [&] { return closed_; })) co_return nullptr;
    // A slot freed between the look and this wait has left its wake behind.
    co_await freed_->wait();
  }
}

std::shared_ptr<StrangerLimit::Slot> StrangerLimit::tryTake() {
  const bool taken = withLock(mutex_, [&] {
    if (closed_ || taken_ >= capacity_) return false;
    ++taken_;
    return true;
  });
  return taken ? std::make_shared<Slot>(shared_from_this()) : nullptr;
}

void StrangerLimit::close() {
  withLock(mutex_, [&] { closed_ = true; });
  freed_->wake();
}

void StrangerLimit::give() {
  withLock(mutex_, [&] { --taken_; });
  freed_->wake();
}

std::size_t StrangerLimit::taken() const {
  return withLock(mutex_, [&] { return taken_; });
}

}  // namespace vemora
