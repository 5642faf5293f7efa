#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

namespace vemora {

class SessionDictionaryFeed;

// Where the lock state reads the login session's dictionary: a feed that holds
// the latest reading and announces each new one, and a thread on which the
// lock-state watchers may wait. The lock-state service owns its source; the feed
// may outlive it, and is ended when the source goes.
class SessionDictionarySource {
 public:
  virtual ~SessionDictionarySource() = default;

  virtual std::shared_ptr<SessionDictionaryFeed> feed() const = 0;
  // The watchers only wait there.
  virtual asio::any_io_executor executor() = 0;
};

}  // namespace vemora
