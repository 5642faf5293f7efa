#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/CoalescedRequests.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/PlatformInterfaces/HostLockState.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// The screen's lock state as the host last observed it, with the version the
// phone is told, the task that watches the lock-state service, and the pushes
// of each change to the active phone.
//
// The record changes at once, whatever the phone does: the command gate judges
// every command by it. Pushes follow on their own, so a phone that stopped
// reading delays only what it is told, never what the host knows.
//
// Always held by std::shared_ptr (see make). No other lock is taken while its
// mutex is held.
class ScreenLockState : public std::enable_shared_from_this<ScreenLockState> {
 public:
  struct Record {
    HostLockState state = HostLockState::unspecified;
    std::uint64_t version = 1;
  };
  using Diagnostics = std::function<void(const std::string&)>;
  using ActiveChannel = std::function<std::shared_ptr<HostRuntimeChannel>()>;
  // Called on the watcher's task after a change is recorded, before its push.
  using ChangeHandler = std::function<void(HostLockState)>;

  // `activeChannel` answers the active phone's channel right now (none without one).
  static std::shared_ptr<ScreenLockState> make(asio::any_io_executor executor, HostLockState initial,
                                               EnvelopeFactory envelopes, Diagnostics diagnostics,
                                               ActiveChannel activeChannel, ChangeHandler changed);
  ~ScreenLockState();

  Record current() const;
  // Starts over at version 1 with `state`.
  void reset(HostLockState state);
  // Watches `updates` in place of the stream watched until now.
  void watch(AsyncStream<HostLockState> updates);
  void stopWatching();

 private:
  struct Private {};

 public:
  ScreenLockState(Private, asio::any_io_executor executor, HostLockState initial, EnvelopeFactory envelopes,
                  Diagnostics diagnostics, ActiveChannel activeChannel, ChangeHandler changed);

 private:
  void observe(HostLockState state);
  void queuePush();
  // The record as it is now, to the active phone.
  asio::awaitable<void> push();
  void emit(const std::string& line) const;

  const asio::any_io_executor executor_;
  const EnvelopeFactory envelopes_;
  const Diagnostics diagnostics_;
  const ActiveChannel activeChannel_;
  const ChangeHandler changed_;

  mutable std::mutex recordMutex_;
  Record record_;
  std::optional<TaskHandle> watcher_;

  // Only the latest record matters to the phone.
  CoalescedRequests<std::monostate> pushes_;
};

}  // namespace vemora
