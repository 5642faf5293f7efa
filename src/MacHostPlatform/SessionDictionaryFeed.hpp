#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Base/Async/Subscription.hpp"
#include "MacHostPlatform/MacLockStateService.hpp"

namespace vemora {

// The latest session dictionary read from the desktop, and who wants to hear of
// each new reading. Shared by the source that reads and the lock-state service's
// queries and triggers, which may outlive the source; callable from any thread.
class SessionDictionaryFeed : public std::enable_shared_from_this<SessionDictionaryFeed> {
 public:
  std::optional<SessionDictionary> current() const;

  // `onRead` runs after every reading; `onEnd` once, when the source is gone (at
  // once when it is). Both run on the publishing thread, outside the feed's lock.
  Subscription observe(std::function<void()> onRead, std::function<void()> onEnd);

  void publish(std::optional<SessionDictionary> dictionary);
  // No reading will follow: the dictionary becomes none, one last reading is
  // announced, and every observer ends.
  void end();

 private:
  struct Observer {
    std::function<void()> onRead;
    std::function<void()> onEnd;
  };

  mutable std::mutex mutex_;
  std::optional<SessionDictionary> current_;
  bool ended_ = false;
  std::uint64_t nextID_ = 0;
  std::map<std::uint64_t, Observer> observers_;
};

}  // namespace vemora
