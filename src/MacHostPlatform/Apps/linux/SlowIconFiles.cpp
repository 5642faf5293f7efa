/*
 * Keeps a bounded map from a file's device and inode to the stamp it had and the monotonic time it
 * was found slow; isSlow answers and drops stale entries, and remember inserts or refreshes one.
 */
#include "MacHostPlatform/Apps/linux/SlowIconFiles.hpp"

#include <algorithm>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

constexpr std::uint64_t keptForNanoseconds =
    static_cast<std::uint64_t>(std::chrono::nanoseconds(SlowIconFiles::keptFor).count());

}  // namespace

SlowIconFiles::SlowIconFiles(std::shared_ptr<const MonotonicClock> clock) : clock_(std::move(clock)) {}

SlowIconFiles& SlowIconFiles::shared() {
  // Never destroyed: an icon thread may still read it while the process exits.
  static SlowIconFiles* files = new SlowIconFiles;
  return *files;
}

bool SlowIconFiles::isSlow(const FileStamp& stamp) {
  std::uint64_t now = clock_->nowNanoseconds();
  return withLock(lock_, [&] {
    auto found = files_.find({stamp.device, stamp.inode});
    if (found == files_.end()) return false;
    if (found->second.stamp == stamp && now - found->second.since < keptForNanoseconds) return true;
    // Changed since, or slow long enough ago to be tried again.
    files_.erase(found);
    return false;
  });
}

void SlowIconFiles::remember(const FileStamp& stamp) {
  std::uint64_t now = clock_->nowNanoseconds();
  withLock(lock_, [&] {
    // Eviction scans the whole map for the smallest time, so an insert at capacity costs one pass
    // over the entries; a key already present is overwritten instead and evicts nothing.
    if (files_.size() >= maximumFiles && !files_.contains({stamp.device, stamp.inode})) {
      auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& one, const auto& other) {
        return one.second.since < other.second.since;
      });
      files_.erase(oldest);
    }
    // Overwriting a present key restarts its ten minutes with the new stamp.
    files_[{stamp.device, stamp.inode}] = Slow{stamp, now};
  });
}

}  // namespace vemora
