#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Base/Bytes.hpp"
#include "MacHostPlatform/Apps/IconDemand.hpp"

namespace vemora {

// The threads that render app icons (`vemora-icons-1` to `-4`), each waiting
// on one image decoder process at a time. A rendering waits its turn: one that
// a request waits for alone goes before the icons of lists, and one that nobody
// waits for any more is dropped, its decoder ended if it has begun. Each thread
// keeps one decoder for its next icon (see ImageDecoderProcess) and ends it
// once it has been idle `idleTime`, at a timer of its own. A thread with nothing
// to render sleeps until a rendering comes or its timer ends its decoder, so an
// idle host pays no wake-ups for its icons. Where the open-file limit is ample, the
// decoders are started for the list's icons as the threads start, so that a
// list a phone asks as it connects to a new host (a phone resumes at once)
// waits for no program to start.
class IconRenderThreads {
 public:
  // A few decoders at once keep a list of ordinary icons quick without
  // crowding a small machine's cores.
  static constexpr std::size_t threadCount = 4;
  static constexpr std::chrono::seconds idleTime{5};

  // A rendering: the PNG, or nothing; it ends early once `stop` is requested.
  using Render = std::function<std::optional<Bytes>(std::stop_token stop)>;

  // The threads, their decoders started for icons drawn `listSide` pixels wide.
  explicit IconRenderThreads(int listSide);
  // Drops the renderings that wait, and lets those under way end, each within
  // its decoder's bound; sets no idle end from then on. Returns once every
  // thread has ended.
  ~IconRenderThreads();
  IconRenderThreads(const IconRenderThreads&) = delete;
  IconRenderThreads& operator=(const IconRenderThreads&) = delete;

  // `render` run on an icon thread in its turn; nothing when it was dropped
  // before it ran or the threads end first.
  asio::awaitable<std::optional<Bytes>> run(Render render, IconDemand demand);

 private:
  struct Job;
  struct Worker;

  // On icon thread `number`: renders what waits, the most urgent first, and
  // answers what nobody wants any more, until nothing waits; the thread is then
  // idle.
  void renderWaiting(std::size_t number);
  // On icon thread `number`, idle: its decoder ends `idleTime` from now unless
  // a rendering comes first or the threads end.
  void endDecoderWhenIdle(std::size_t number);

  std::mutex lock_;
  std::deque<std::shared_ptr<Job>> waiting_;
  // The threads with nothing to render, the last to have rendered last: it gets
  // the next rendering, so that icons asked one at a time keep one decoder busy
  // and let the others end.
  std::vector<std::size_t> idle_;
  // Set once the threads end: no idle end is set from then on.
  bool ending_ = false;
  // The threads' work reaches these two through `this`, so both are whole
  // from before the first post until every thread has joined, and neither
  // grows or moves meanwhile.
  std::array<std::unique_ptr<Worker>, threadCount> workers_;
  // Each thread's idle end, all on the first thread's io_context: a timer
  // needs an io_context's waits on descriptors of its own (three), which one
  // of them holds for the four, and a thread's io_context without one holds
  // none. Used on the first thread alone; the other threads post to it.
  std::array<std::optional<asio::steady_timer>, threadCount> idleEnds_;
};

}  // namespace vemora
