#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "MacHostCore/PlatformInterfaces/HostLockStateService.hpp"

namespace vemora {

class SessionDictionarySource;

// One value of a session dictionary, as the desktop reports it.
using SessionValue = std::variant<bool, std::int64_t, double, std::string>;
using SessionDictionary = std::map<std::string, SessionValue>;

// The keys read from a session dictionary.
inline const std::string kSessionScreenIsLockedKey = "CGSSessionScreenIsLocked";
inline const std::string kSessionOnConsoleKey = "kCGSSessionOnConsoleKey";
inline const std::string kSessionLoginDoneKey = "kCGSessionLoginDoneKey";

// An element of a trigger stream: the lock state may have changed.
struct LockStateTrigger {};

// Whether the screen is locked, from the login session's dictionary, re-read
// whenever the desktop announces a change that may matter and at a poll interval
// as a safety net. Records nothing.
class MacLockStateService final : public HostLockStateService {
 public:
  using StateQuery = std::function<HostLockState()>;
  using TriggerSource = std::function<AsyncStream<LockStateTrigger>()>;

  // The desktop's own state, as the login session's dictionary that `source`
  // reads (the platform services factory gives logind's record of the session).
  explicit MacLockStateService(std::unique_ptr<SessionDictionarySource> source);
  // A state source and triggers of the caller's; each stream's watcher runs on
  // `executor`. `queryCurrentState` must not block: currentState() is asked on
  // the runtime's own thread.
  MacLockStateService(StateQuery queryCurrentState, TriggerSource makeTriggerEvents, asio::any_io_executor executor);
  ~MacLockStateService() override;

  HostLockState currentState() override;
  // The current state at once, then each change; no two consecutive elements are
  // equal. Dropping the stream ends its watcher and its triggers.
  AsyncStream<HostLockState> stateUpdates() override;

  // A session that is on the console, has completed its login and is not marked
  // locked is unlocked; a locked mark is locked; anything else (switched away,
  // still logging in, unreadable values, no session) is unspecified.
  static HostLockState resolve(const std::optional<SessionDictionary>& sessionDictionary);

 private:
  std::unique_ptr<SessionDictionarySource> source_;
  StateQuery queryCurrentState_;
  TriggerSource makeTriggerEvents_;
  asio::any_io_executor executor_;
};

}  // namespace vemora
