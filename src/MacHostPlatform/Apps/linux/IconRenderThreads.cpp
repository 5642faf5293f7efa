#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/Outcome.hpp"
#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

namespace {

// Decoders started ahead hold three descriptors each. Below this limit the
// descriptors are counted for the phones and the host's own needs, so the
// decoders start when icons are asked; from it on, the connections' cap
// (at most 256) loses nothing to them.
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

// One icon thread and the timer that ends its decoder.
struct IconRenderThreads::Worker {
  explicit Worker(ThreadName name) : thread(name) { idleEnd.emplace(thread.executor()); }

  // On the thread: its decoder ends `idleTime` from now, unless a rendering
  // comes first and sets the timer again.
  void endDecoderWhenIdle() {
    idleEnd->expires_after(idleTime);
    idleEnd->async_wait([this](std::error_code error) {
      // A wait that had ended as the timer was set again, or let go, ends nothing.
      if (!error && idleEnd && idleEnd->expiry() <= asio::steady_timer::clock_type::now()) {
        ImageDecoderProcess::endKeptDecoder();
      }
    });
  }

  // Used on the thread alone, and let go there as the thread ends, while its
  // io_context still is (none is left for the destructor below).
  std::optional<asio::steady_timer> idleEnd;
  PlatformThread thread;
};

IconRenderThreads::IconRenderThreads(int listSide) {
  for (std::size_t number = 0; number < threadCount; ++number) {
    auto& worker = *workers_.emplace_back(std::make_unique<Worker>(threadNames[number]));
    idle_.push_back(number);
    asio::post(worker.thread.executor(), [&worker, listSide] {
      if (!startsDecodersAhead()) {
        ImageDecoderProcess::keepDecoders();
        return;
      }
      ImageDecoderProcess::keepDecoderFor(IconFile::decodeBounds(listSide));
      worker.endDecoderWhenIdle();
    });
  }
}

IconRenderThreads::~IconRenderThreads() {
  withLock(lock_, [&] { ending_ = true; });
  for (auto& worker : workers_) {
    asio::post(worker->thread.executor(), [&worker = *worker] {
      worker.idleEnd.reset();
      ImageDecoderProcess::endKeptDecoder();
    });
  }
  // Each thread ends once what was posted to it has run.
  workers_.clear();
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
    Worker& worker = *workers_[*idle];
    asio::post(worker.thread.executor(), [this, &worker, number = *idle] {
      renderWaiting(number);
      worker.endDecoderWhenIdle();
    });
  }
  Outcome<std::optional<Bytes>> ending = co_await job->done.wait();
  if (ending.failure) std::rethrow_exception(ending.failure);
  co_return std::move(*ending.value);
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
