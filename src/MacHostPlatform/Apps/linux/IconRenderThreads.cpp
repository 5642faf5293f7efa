#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>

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

IconRenderThreads::IconRenderThreads(int listSide) : work_(asio::make_work_guard(context_)) {
  for (std::size_t number = 0; number < threadCount; ++number) {
    threads_.emplace_back([this, number, listSide] { work(number, listSide); });
  }
}

IconRenderThreads::~IconRenderThreads() {
  withLock(lock_, [&] { ending_ = true; });
  work_.reset();
  for (auto& thread : threads_) thread.join();
}

void IconRenderThreads::work(std::size_t number, int listSide) {
  nameThisThread(threadNames[number]);
  if (startsDecodersAhead()) {
    ImageDecoderProcess::keepDecoderFor(IconFile::decodeBounds(listSide));
  } else {
    ImageDecoderProcess::keepDecoders();
  }
  while (!context_.stopped()) {
    if (context_.run_one_for(idleTime) == 0) ImageDecoderProcess::endKeptDecoder();
  }
  ImageDecoderProcess::endKeptDecoder();
}

asio::awaitable<std::optional<Bytes>> IconRenderThreads::run(Render render, IconDemand demand) {
  auto job = std::make_shared<Job>(Job{std::move(render), std::move(demand), {}});
  withLock(lock_, [&] { waiting_.push_back(job); });
  // Each job posts one turn, which takes whichever job is most urgent then.
  asio::post(context_, [this] { runNext(); });
  Outcome<std::optional<Bytes>> ending = co_await job->done.wait();
  if (ending.failure) std::rethrow_exception(ending.failure);
  co_return std::move(*ending.value);
}

void IconRenderThreads::runNext() {
  std::vector<std::shared_ptr<Job>> dropped;
  std::shared_ptr<Job> next = withLock(lock_, [&]() -> std::shared_ptr<Job> {
    auto unwanted = [&](const std::shared_ptr<Job>& job) { return ending_ || job->demand.dropped(); };
    std::copy_if(waiting_.begin(), waiting_.end(), std::back_inserter(dropped), unwanted);
    std::erase_if(waiting_, unwanted);
    if (waiting_.empty()) return nullptr;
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
  if (!next) return;
  Outcome<std::optional<Bytes>> ending;
  try {
    ending.value = next->render(next->demand.stopToken());
  } catch (...) {
    ending.failure = std::current_exception();
  }
  next->done.set(std::move(ending));
}

}  // namespace vemora
