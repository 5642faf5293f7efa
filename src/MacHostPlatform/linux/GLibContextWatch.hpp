#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

// GLib's own, kept out of this header so that its users need not see GLib.
struct _GMainContext;

namespace vemora {

// Dispatches a GLib main context that no GLib loop runs, on the thread of an
// asio executor, and wakes that thread only when the context has something to
// do: a descriptor of one of its sources has something to read (or room to
// write), its next timeout is due, or a source is ready without either (a D-Bus
// connection that read messages ahead while it waited for a reply). Nothing is
// polled on a timer of our own, so a thread with nothing to do sleeps.
//
// What the sources watch may change at any dispatch (a library that opens a
// connection for each peer it meets), so the descriptors and the timeout are
// taken again after every turn. A turn dispatches at most `dispatchesPerTurn`
// times; what is left waits behind the executor's other work, so that a flood
// cannot hold the thread.
class GLibContextWatch : public std::enable_shared_from_this<GLibContextWatch> {
 public:
  // `afterTurn` runs on the executor's thread after each turn's dispatches,
  // before the context is looked at again (to bring back sources that a dispatch
  // attached to another context).
  static std::shared_ptr<GLibContextWatch> make(asio::any_io_executor executor, _GMainContext* context,
                                                int dispatchesPerTurn, std::function<void()> afterTurn = {});
  GLibContextWatch(const GLibContextWatch&) = delete;
  GLibContextWatch& operator=(const GLibContextWatch&) = delete;

  // On the executor's thread: a turn follows soon, once however often this is
  // asked before it runs. Called once to begin, and after anything that may have
  // given the context work without a descriptor noticing it (a blocking request
  // on one of its connections).
  void turnSoon();

 private:
  GLibContextWatch(asio::any_io_executor executor, _GMainContext* context, int dispatchesPerTurn,
                   std::function<void()> afterTurn);

  void turn();
  // Waits for what the context waits for; false when something is ready now.
  bool watch();
  void stopWatching();
  // A wait of the watch numbered `generation` ended.
  void woken(std::uint64_t generation, const std::error_code& error);

  asio::any_io_executor executor_;
  _GMainContext* context_;
  int dispatchesPerTurn_;
  std::function<void()> afterTurn_;
  bool turnPosted_ = false;
  // Each watch's waits carry its number: a wait that completed before the watch
  // was stopped wakes nothing.
  std::uint64_t generation_ = 0;
  // Duplicates of the sources' descriptors: registered afresh at each watch, so
  // that one ready already is seen at once, and closed without touching theirs.
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> descriptors_;
  asio::steady_timer timeout_;
};

}  // namespace vemora
