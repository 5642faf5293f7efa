#include "MacHostPlatform/linux/GLibContextWatch.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include <span>
#include <vector>

namespace vemora {

namespace {

// A descriptor that could not be watched (none left to duplicate it into) is
// looked at again this much later, rather than never.
constexpr gint kUnwatchedRetryMs = 1000;

}  // namespace

std::shared_ptr<GLibContextWatch> GLibContextWatch::make(asio::any_io_executor executor, GMainContext* context,
                                                         int dispatchesPerTurn, std::function<void()> afterTurn) {
  return std::shared_ptr<GLibContextWatch>(
      new GLibContextWatch(std::move(executor), context, dispatchesPerTurn, std::move(afterTurn)));
}

GLibContextWatch::GLibContextWatch(asio::any_io_executor executor, GMainContext* context, int dispatchesPerTurn,
                                   std::function<void()> afterTurn)
    : executor_(executor),
      context_(context),
      dispatchesPerTurn_(dispatchesPerTurn),
      afterTurn_(std::move(afterTurn)),
      timeout_(executor) {}

void GLibContextWatch::turnSoon() {
  if (turnPosted_) return;
  turnPosted_ = true;
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->turn();
  });
}

void GLibContextWatch::turn() {
  turnPosted_ = false;
  stopWatching();
  int dispatched = 0;
  while (dispatched < dispatchesPerTurn_ && g_main_context_iteration(context_, FALSE)) ++dispatched;
  if (afterTurn_) afterTurn_();
  // What is left waits behind the work posted meanwhile.
  if (dispatched == dispatchesPerTurn_ || !watch()) turnSoon();
}

bool GLibContextWatch::watch() {
  // Owned by a thread that dispatches it itself: nothing to wait for here.
  if (!g_main_context_acquire(context_)) return true;
  gint priority = 0;
  bool ready = g_main_context_prepare(context_, &priority) != FALSE;
  std::vector<GPollFD> polled(8);
  gint timeout = -1;
  gint count = 0;
  while ((count = g_main_context_query(context_, priority, &timeout, polled.data(), static_cast<gint>(polled.size()))) >
         static_cast<gint>(polled.size())) {
    polled.resize(static_cast<std::size_t>(count));
  }
  // One look without waiting ends GLib's cycle: it takes in the context's own
  // wake-up, which every source added or removed (a connection moved between
  // contexts) raises, and which would otherwise wake the thread at once.
  g_poll(polled.data(), static_cast<guint>(count), 0);
  ready = g_main_context_check(context_, priority, polled.data(), count) != FALSE || ready;
  g_main_context_release(context_);
  if (ready || timeout == 0) return false;

  auto wake = [weak = weak_from_this(), generation = generation_](const std::error_code& error) {
    if (auto self = weak.lock()) self->woken(generation, error);
  };
  for (const GPollFD& source : std::span(polled.data(), static_cast<std::size_t>(count))) {
    const bool read = (source.events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) != 0;
    const bool write = (source.events & G_IO_OUT) != 0;
    if (!read && !write) continue;
    auto descriptor = std::make_unique<asio::posix::stream_descriptor>(executor_);
    const int copy = ::fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
    std::error_code error;
    if (copy >= 0) descriptor->assign(copy, error);
    if (copy < 0 || error) {
      if (copy >= 0) ::close(copy);
      timeout = timeout < 0 ? kUnwatchedRetryMs : std::min(timeout, kUnwatchedRetryMs);
      continue;
    }
    if (read) descriptor->async_wait(asio::posix::stream_descriptor::wait_read, wake);
    if (write) descriptor->async_wait(asio::posix::stream_descriptor::wait_write, wake);
    descriptors_.push_back(std::move(descriptor));
  }
  if (timeout > 0) {
    timeout_.expires_after(std::chrono::milliseconds(timeout));
    timeout_.async_wait(wake);
  }
  return true;
}

void GLibContextWatch::woken(std::uint64_t generation, const std::error_code& error) {
  // A cancelled wait, one of a watch already stopped, or a descriptor the
  // system cannot wait on (a regular file) wakes nothing.
  if (error || generation != generation_) return;
  turnSoon();
}

void GLibContextWatch::stopWatching() {
  ++generation_;
  timeout_.cancel();
  // Closing the duplicates cancels their waits; the sources' own stay open.
  descriptors_.clear();
}

}  // namespace vemora
