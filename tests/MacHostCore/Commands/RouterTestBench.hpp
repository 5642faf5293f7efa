#pragma once

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Commands/HostCommandRouter.hpp"
#include "support/FakeChannel.hpp"
#include "support/FakePlatform.hpp"
#include "support/FakeReportObserver.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora::test {

using Texts = std::vector<std::string>;

// A channel whose next sends can be made to fail one at a time, so an answer can
// fail while the error envelope after it still goes out.
class FlakyChannel : public FakeChannel {
 public:
  void failNextSends(int count, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = count;
    failure_ = std::move(error);
  }

  asio::awaitable<void> sendEnvelope(Vemora_V1_Envelope envelope) override {
    std::exception_ptr failure;
    {
      std::lock_guard lock(mutex_);
      if (failuresLeft_ > 0) {
        --failuresLeft_;
        failure = failure_;
      }
    }
    if (failure) std::rethrow_exception(failure);
    co_await FakeChannel::sendEnvelope(std::move(envelope));
  }

 private:
  std::mutex mutex_;
  int failuresLeft_ = 0;
  std::exception_ptr failure_;
};

// The runtime's side of the router, recording each call as text. Every call notes
// how many envelopes the command's channel had sent by then, which shows that an
// acknowledgement went out before a push was asked for:
// "queueMediaStatePush(true,media-command,sent=1)". A call with another channel
// than the bench's is recorded with ",sent=other channel".
class FakeRouterDelegate : public HostCommandRouterDelegate, public CallRecorder {
 public:
  explicit FakeRouterDelegate(std::shared_ptr<FakeChannel> channel) : channel_(std::move(channel)) {}

  asio::awaitable<void> handleStateSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                std::shared_ptr<HostRuntimeChannel> channel) override {
    return enter("handleStateSubscription(" + request.ShortDebugString() + sent(channel) + ")");
  }
  void queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                           std::string reason) noexcept override {
    record("queueMediaStatePush(" + boolText(force) + "," + reason + sent(channel) + ")");
  }
  void scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept override {
    record("scheduleMediaTransportRefreshes(" + sent(channel).substr(1) + ")");
  }
  void queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                std::string reason) noexcept override {
    record("queueAppCatalogStatePush(" + boolText(force) + "," + reason + sent(channel) + ")");
  }

 private:
  std::string sent(const std::shared_ptr<HostRuntimeChannel>& channel) const {
    if (channel != channel_) return ",sent=other channel";
    return ",sent=" + std::to_string(channel_->sentEnvelopes().size());
  }

  std::shared_ptr<FakeChannel> channel_;
};

inline constexpr std::uint64_t kBenchTimestampMs = 1'700'000'000'123;

inline EnvelopeFactory benchEnvelopes() {
  return EnvelopeFactory(
      [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kBenchTimestampMs)); });
}

// A command as the phone sends it: the payload in protobuf text format, e.g.
// command(v1::MESSAGE_TYPE_MOUSE_MOVE, "mouse_move { dx: -5 dy: 12 }", 7, 1).
inline Vemora_V1_Envelope command(Vemora_V1_MessageType type, const std::string& payload = "",
                                  std::uint64_t requestID = 7, std::uint32_t flags = 0) {
  Vemora_V1_Envelope envelope;
  if (!google::protobuf::TextFormat::MergeFromString(payload, &envelope)) throw std::invalid_argument(payload);
  envelope.set_version(kProtocolVersion);
  envelope.set_msg_type(type);
  envelope.set_request_id(requestID);
  envelope.set_timestamp_ms(42);
  envelope.set_flags(flags);
  return envelope;
}

// An envelope in the form the bench lists sent ones: text format without the
// version and timestamp, which every host envelope shares.
inline std::string summary(Vemora_V1_Envelope envelope) {
  envelope.clear_version();
  envelope.clear_timestamp_ms();
  return envelope.ShortDebugString();
}

inline std::string ack(std::uint64_t requestID) {
  Vemora_V1_Envelope envelope;
  envelope.set_msg_type(v1::MESSAGE_TYPE_ACK);
  envelope.set_request_id(requestID);
  envelope.mutable_ack()->set_acked_request_id(requestID);
  return summary(envelope);
}

// `context` is the error context in text format, e.g. "app { operation: APP_OPERATION_ICON ... }".
inline std::string error(std::uint64_t requestID, Vemora_V1_ErrorCode code, const std::string& message,
                         const std::string& context = "") {
  Vemora_V1_Envelope envelope;
  envelope.set_msg_type(v1::MESSAGE_TYPE_ERROR);
  envelope.set_request_id(requestID);
  Vemora_V1_Error& failure = *envelope.mutable_error();
  failure.set_code(code);
  failure.set_message(message);
  failure.set_failed_request_id(requestID);
  if (!context.empty() && !google::protobuf::TextFormat::ParseFromString(context, failure.mutable_context())) {
    throw std::invalid_argument(context);
  }
  return summary(envelope);
}

// A reply of `type` for `requestID` with the payload in text format.
inline std::string reply(Vemora_V1_MessageType type, std::uint64_t requestID, const std::string& payload) {
  Vemora_V1_Envelope envelope = command(type, payload, requestID);
  envelope.clear_flags();
  return summary(envelope);
}

// A script for a table of failures: the fake's next call of `operation` throws `error`.
template <class Error>
std::function<void(CallRecorder&)> failingNext(std::string operation, Error error) {
  return [operation = std::move(operation), error = std::move(error)](CallRecorder& fake) {
    fake.failNext(operation, error);
  };
}

// A reporting predicate that gives `answers` in turn (then false) and counts the questions.
struct ScriptedPermission {
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

  std::function<bool()> answering(std::vector<bool> answers) const {
    return [asked = asked, answers = std::move(answers)] {
      std::size_t turn = static_cast<std::size_t>(asked->fetch_add(1));
      return turn < answers.size() && answers[turn];
    };
  }
};

// One router over recording fakes, a fixed clock, a report observer, a delegate
// and one connection; commands run on a pool of four threads.
struct RouterBench {
  IoThreadPool pool;
  FakePlatform platform;
  std::shared_ptr<FakeReportObserver> reports = std::make_shared<FakeReportObserver>();
  std::shared_ptr<FlakyChannel> channel = std::make_shared<FlakyChannel>();
  std::shared_ptr<FakeRouterDelegate> delegate = std::make_shared<FakeRouterDelegate>(channel);
  HostCommandRouter router{reports, platform.services(), delegate, benchEnvelopes()};

  // Handles one command to its end; the error handleCommand threw, if any.
  std::exception_ptr handle(Vemora_V1_Envelope envelope, std::function<bool()> reportingAllowed = {}) {
    return pool.run([&]() -> asio::awaitable<std::exception_ptr> {
      std::exception_ptr thrown;
      try {
        co_await router.handleCommand(envelope, channel, reportingAllowed);
      } catch (...) {
        thrown = std::current_exception();
      }
      co_return thrown;
    });
  }

  // Every envelope sent so far, as summaries; checks the header they all share.
  Texts sent() const {
    Texts summaries;
    for (const Vemora_V1_Envelope& envelope : channel->sentEnvelopes()) {
      EXPECT_EQ(envelope.version(), kProtocolVersion);
      EXPECT_EQ(envelope.timestamp_ms(), kBenchTimestampMs);
      EXPECT_EQ(envelope.flags(), 0u);
      summaries.push_back(summary(envelope));
    }
    return summaries;
  }
};

// The calls recorded by every service fake of the platform, each prefixed with
// its service: "input.moveMouse(1,2)".
inline Texts serviceCalls(const FakePlatform& platform) {
  Texts all;
  auto add = [&](const std::string& service, const CallRecorder& recorder) {
    for (const std::string& call : recorder.calls()) all.push_back(service + "." + call);
  };
  add("input", *platform.input);
  add("clipboard", *platform.clipboard);
  add("apps", *platform.apps);
  add("browser", *platform.browser);
  add("media", *platform.media);
  add("system", *platform.system);
  return all;
}

}  // namespace vemora::test
