#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Support/FileStamp.hpp"

namespace vemora {

// Icon files whose decoding ran past its deadline. Such a file (an SVG that
// draws for minutes) costs its whole deadline every time it is decoded, and a
// phone asks an app's icon at several sizes, each request keeping the phone's
// next commands waiting: a file known slow is answered at once without an
// icon, unread, for `keptFor` or until it changes. At most `maximumFiles` are
// kept, the one remembered longest ago leaving first. Thread-safe.
class SlowIconFiles {
 public:
  static constexpr std::chrono::minutes keptFor{10};
  static constexpr std::size_t maximumFiles = 256;

  explicit SlowIconFiles(std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>());

  // The icon files of this process, read by IconFile.
  static SlowIconFiles& shared();

  // Whether the file, as `stamp` says it is now, ran past its deadline within
  // `keptFor`.
  bool isSlow(const FileStamp& stamp);
  // The file, as `stamp` says it was, ran past its deadline now.
  void remember(const FileStamp& stamp);

 private:
  struct Slow {
    FileStamp stamp;
    std::uint64_t since;
  };

  std::shared_ptr<const MonotonicClock> clock_;
  std::mutex lock_;
  std::map<std::pair<dev_t, ino_t>, Slow> files_;
};

}  // namespace vemora
