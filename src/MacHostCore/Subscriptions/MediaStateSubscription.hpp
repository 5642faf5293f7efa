#pragma once

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Subscriptions/StateSubscriptionTopic.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// The media topic of the phone's state subscriptions. While the phone is
// subscribed on the active client's channel, the host's media state goes out as
// versioned MediaState envelopes (request id 0): at once, forced, on subscribe
// and refresh; for every state the media service reports, unless the phone
// already has it; forced after each media command; and forced 0.2 s, 1 s and 3 s
// after a transport command, when players settle. A refresh is answered even
// without a subscription. Versions restart at 1 after every stop.
//
// Diagnostics lines start with "media.subscription.". Pushes and stops carry a
// reason that shows only there. Always held by std::shared_ptr (see make); the
// ordering and lifetime rules are those of StateSubscriptionTopic.
class MediaStateSubscription : public std::enable_shared_from_this<MediaStateSubscription> {
  using Topic = StateSubscriptionTopic<HostMediaState>;

 public:
  using Diagnostics = Topic::Diagnostics;
  using ActiveChannel = Topic::ActiveChannel;

  static constexpr std::array<std::chrono::nanoseconds, 3> transportRefreshDelays{
      std::chrono::milliseconds(200), std::chrono::seconds(1), std::chrono::seconds(3)};

  // `activeChannel` answers the active client's channel right now (none without
  // a client). `sleep` on `clock` times the transport refreshes.
  static std::shared_ptr<MediaStateSubscription> make(
      std::shared_ptr<MediaControlService> media, EnvelopeFactory envelopes, Diagnostics diagnostics,
      asio::any_io_executor executor, ActiveChannel activeChannel,
      std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>(),
      SleepFunction sleep = sleepFor);

  // The media part of a state-subscription request that came on `channel`: an
  // unsubscribe stops, a subscribe starts the update loop, and a subscribe or a
  // refresh sends the current state, forced. Fails when the state cannot be read
  // or sent; a subscription started before that stays started.
  asio::awaitable<void> handleMediaSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                std::shared_ptr<HostRuntimeChannel> channel);

  // Returns at once; the push runs on a task of its own, and only when the
  // topic is subscribed on `channel` and that channel is the active client's.
  // A push queued while another still waits its turn merges into that one.
  void queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force, std::string reason) noexcept;

  // Forced pushes 0.2 s, 1 s and 3 s from now, each made only if the topic is
  // then still subscribed on `channel` and that channel still active. One timer
  // per delay: while it waits, a later call only moves its next time on, so a
  // burst of transport commands gets refreshes after its first command and
  // after its latest, and never more than three waiting timers.
  void scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept;

  // Resets the topic; writes "media.subscription.stop:reason=<reason>" and ends
  // the update loop only when one was running.
  void stop(const std::string& reason);

 private:
  struct Private {};

 public:
  MediaStateSubscription(Private, std::shared_ptr<MediaControlService> media, EnvelopeFactory envelopes,
                         Diagnostics diagnostics, asio::any_io_executor executor, ActiveChannel activeChannel,
                         std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep);

 private:
  // The timer of one transport-refresh delay.
  struct RefreshTimer {
    bool isRunning = false;
    // On clock_, in nanoseconds.
    std::optional<std::uint64_t> nextDue;
    std::uint64_t lastDue = 0;
    std::shared_ptr<HostRuntimeChannel> channel;
  };
  struct Refresh {
    std::uint64_t due;
    std::shared_ptr<HostRuntimeChannel> channel;
  };

  // The refresh the timer runs next; none ends the timer.
  std::optional<Refresh> takeTransportRefresh(std::size_t index);

  // Reads the current state and sends it, in the topic's turn.
  asio::awaitable<void> pushCurrentState(std::shared_ptr<HostRuntimeChannel> channel, bool force, std::string reason);
  // Call inside a turn.
  asio::awaitable<void> sendMediaStateIfNeeded(HostMediaState state, std::shared_ptr<HostRuntimeChannel> channel,
                                               bool force, std::string reason);

  static asio::awaitable<void> runMediaSubscriptionLoop(std::weak_ptr<MediaStateSubscription> subscription,
                                                        std::shared_ptr<HostRuntimeChannel> channel, TaskHandle handle);
  static asio::awaitable<void> runTransportRefreshTimer(std::weak_ptr<MediaStateSubscription> subscription,
                                                        std::size_t index, TaskHandle handle);

  const std::shared_ptr<MediaControlService> media_;
  const std::shared_ptr<const MonotonicClock> clock_;
  const SleepFunction sleep_;
  std::mutex refreshMutex_;
  std::array<RefreshTimer, transportRefreshDelays.size()> refreshTimers_;
  Topic topic_;
};

}  // namespace vemora
