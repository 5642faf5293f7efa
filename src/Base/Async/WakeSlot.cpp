#include "Base/Async/WakeSlot.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace detail {
// Room for one wake, so that a wake sent before the receive begins is not lost.
// The flag means nothing: asio 1.22 cannot build a channel of plain
// void(error_code), which two of its channel traits match.
using WakeChannelBase = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
class WakeChannel : public WakeChannelBase {
 public:
  explicit WakeChannel(const asio::any_io_executor& executor) : WakeChannelBase(executor, 1) {}
};
}  // namespace detail

namespace {
void send(const std::weak_ptr<detail::WakeChannel>& receiver) {
  if (auto channel = receiver.lock()) channel->try_send(asio::error_code{}, true);
}
}  // namespace

void WakeSlot::wake() {
  std::weak_ptr<detail::WakeChannel> waiter = withLock(mutex_, [&] {
    if (waiter_.expired()) pending_ = true;
    return std::exchange(waiter_, {});
  });
  send(waiter);
}

asio::awaitable<void> WakeSlot::wait() { co_await park(std::nullopt); }

asio::awaitable<void> WakeSlot::waitFor(std::chrono::nanoseconds timeout) { co_await park(timeout); }

asio::awaitable<void> WakeSlot::park(std::optional<std::chrono::nanoseconds> timeout) {
  // A wake that came first needs no channel.
  if (withLock(mutex_, [&] { return std::exchange(pending_, false); })) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<detail::WakeChannel>(executor);
  bool wokenMeanwhile = withLock(mutex_, [&] {
    if (std::exchange(pending_, false)) return true;
    waiter_ = channel;
    return false;
  });
  if (wokenMeanwhile) co_return;
  std::optional<asio::steady_timer> timer;
  if (timeout) {
    timer.emplace(executor, *timeout);
    // Only this wait's channel: a timer that fires after a wake leaves nothing
    // behind for the slot's next wait.
    timer->async_wait([receiver = std::weak_ptr(channel)](const asio::error_code& error) {
      if (error != asio::error::operation_aborted) send(receiver);
    });
  }
  co_await channel->async_receive(asio::use_awaitable);
}

}  // namespace vemora
