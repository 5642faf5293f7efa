#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/Outcome.hpp"
#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

namespace {

// Decoders started ahead hold four descriptors each. Below this limit the
// descriptors are counted for the phones and the host's own needs, so the
// decoders start when icons are asked; from it on, the connections' cap
// (at most 659) loses nothing to them.
constexpr rlim_t decodersAheadFromOpenFileLimit = 1024;

bool startsDecodersAhead() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= decodersAheadFromOpenFileLimit;
}

constexpr std::array<ThreadName, IconRenderThreads::threadCount> threadNames = {"vemora-icons-1", "vemora-icons-2",
                                                                                "vemora-icons-3", "vemora-icons-4"};

}  // namespace

struct IconRenderThreads::Job {
  Render render;
  IconDemand demand;
  OneShot<Outcome<std::optional<Bytes>>> done;
};

// One icon thread.
struct IconRenderThreads::Worker {
  explicit Worker(ThreadName name) : thread(name) {}

  PlatformThread thread;
  // Its bursts of renderings so far: a decoder ends at the idle end set after
  // one only while no other came since.
  std::atomic<std::uint64_t> bursts{0};
};

IconRenderThreads::IconRenderThreads(int listSide) {
  for (std::size_t number = 0; number < threadCount; ++number) {
    workers_[number] = std::make_unique<Worker>(threadNames[number]);
    idleEnds_[number].emplace(workers_.front()->thread.executor());
    idle_.push_back(number);
  }
  // Only now that everything the work reaches is in place.
  for (std::size_t number = 0; number < threadCount; ++number) {
    asio::post(workers_[number]->thread.executor(), [this, number, listSide] {
      if (!startsDecodersAhead()) {
        ImageDecoderProcess::keepDecoders();
        return;
      }
      // A decoder the ending would end at once is not worth its start.
      if (withLock(lock_, [&] { return ending_; })) return;
      ImageDecoderProcess::keepDecoderFor(IconFile::decodeBounds(listSide));
      endDecoderWhenIdle(number);
    });
  }
}

IconRenderThreads::~IconRenderThreads() {
  withLock(lock_, [&] { ending_ = true; });
  // Each thread ends once what was posted to it has run, its decoder last. The
  // others post the idle ends to the first, so they end before it; the first
  // then cancels what they set, and sets no more.
  for (std::size_t number = threadCount; number-- > 1;) {
    asio::post(workers_[number]->thread.executor(), [] { ImageDecoderProcess::endKeptDecoder(); });
    workers_[number]->thread.join();
  }
  asio::post(workers_.front()->thread.executor(), [this] {
    for (auto& idleEnd : idleEnds_) idleEnd->cancel();
    ImageDecoderProcess::endKeptDecoder();
  });
  workers_.front()->thread.join();
}

asio::awaitable<std::optional<Bytes>> IconRenderThreads::run(Render render, IconDemand demand) {
  auto job = std::make_shared<Job>(Job{std::move(render), std::move(demand), {}});
  std::optional<std::size_t> idle = withLock(lock_, [&]() -> std::optional<std::size_t> {
    waiting_.push_back(job);
    if (idle_.empty()) return std::nullopt;
    std::size_t number = idle_.back();
    idle_.pop_back();
    return number;
  });
  // With no thread idle, the first to finish its rendering takes whichever waits
  // most urgently then.
  if (idle) {
    asio::post(workers_[*idle]->thread.executor(), [this, number = *idle] {
      renderWaiting(number);
      endDecoderWhenIdle(number);
    });
  }
  Outcome<std::optional<Bytes>> ending = co_await job->done.wait();
  if (ending.failure) std::rethrow_exception(ending.failure);
  co_return std::move(*ending.value);
}

void IconRenderThreads::endDecoderWhenIdle(std::size_t number) {
  std::uint64_t burst = ++workers_[number]->bursts;
  asio::post(workers_.front()->thread.executor(), [this, number, burst] {
    // Checked here, on the first thread: the ending's cancel runs here too, so
    // a timer is either set before it, and cancelled, or not at all.
    if (withLock(lock_, [&] { return ending_; })) return;
    asio::steady_timer& timer = *idleEnds_[number];
    // Set again, the timer calls the wait it had with an error.
    timer.expires_after(idleTime);
    timer.async_wait([this, number, burst](std::error_code error) {
      if (error) return;
      withLock(lock_, [&] {
        // Once the threads end, the ending ends the decoders.
        if (ending_) return;
        Worker& worker = *workers_[number];
        asio::post(worker.thread.executor(), [&worker, burst] {
          if (worker.bursts == burst) ImageDecoderProcess::endKeptDecoder();
        });
      });
    });
  });
}

void IconRenderThreads::renderWaiting(std::size_t number) {
  for (;;) {
    std::vector<std::shared_ptr<Job>> dropped;
    std::shared_ptr<Job> next = withLock(lock_, [&]() -> std::shared_ptr<Job> {
      auto unwanted = [&](const std::shared_ptr<Job>& job) { return ending_ || job->demand.dropped(); };
      std::copy_if(waiting_.begin(), waiting_.end(), std::back_inserter(dropped), unwanted);
      std::erase_if(waiting_, unwanted);
      if (waiting_.empty()) {
        idle_.push_back(number);
        return nullptr;
      }
      auto alone = std::find_if(waiting_.begin(), waiting_.end(),
                                [](const std::shared_ptr<Job>& job) { return job->demand.askedAlone(); });
      auto taken = alone != waiting_.end() ? alone : waiting_.begin();
      std::shared_ptr<Job> job = *taken;
      waiting_.erase(taken);
      return job;
    });
    Outcome<std::optional<Bytes>> nothing;
    nothing.value.emplace();
    for (const auto& job : dropped) job->done.set(nothing);
    if (!next) break;
    Outcome<std::optional<Bytes>> ending;
    try {
      ending.value = next->render(next->demand.stopToken());
    } catch (...) {
      ending.failure = std::current_exception();
    }
    next->done.set(std::move(ending));
  }
}

}  // namespace vemora
