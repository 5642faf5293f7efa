#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "Base/Async/PlatformThread.hpp"
#include "Telemetry/TelemetryRequest.hpp"
#include "Telemetry/TelemetryTransportError.hpp"

namespace vemora {

// The messages of one request handed to the gate, on the gate's upload thread,
// in this order: at most one response head, its body in chunks, then exactly one
// of didFinishLoading and didFail.
class TelemetryTransportClient {
 public:
  virtual ~TelemetryTransportClient() = default;
  virtual void didReceive(const TelemetryResponse& head) = 0;
  virtual void didLoad(std::span<const std::uint8_t> data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFail(const TelemetryTransportError& error) = 0;
};

// The upload gate: every request of the analytics client passes here, and
// leaves only while three things hold, re-checked when the response head
// arrives, with every piece of its body and at its completion:
// - it goes over https to the ingestion host, on one of the upload paths;
// - it names a consent epoch in the header "X-Vemora-Telemetry-Epoch";
// - that epoch is open and its consent is still allowed.
// The epoch header is removed before the request leaves. Closing an epoch cuts
// off its uploads in flight. Whatever is refused or cut off ends in the
// refusal error, never in an invented HTTP status.
//
// The registry of open epochs is process-wide: the telemetry controller opens
// and closes epochs, and the application sweeps out revoked ones, from any
// thread, while transports forward requests.
class TelemetryTransport {
 public:
  static constexpr std::string_view epochHeader = "X-Vemora-Telemetry-Epoch";
  static constexpr std::array<std::string_view, 4> uploadPaths = {"/batch", "/batch/", "/i/v0/e", "/i/v0/e/"};
  static constexpr std::chrono::seconds requestTimeout{30};

  // A forwarded request of an epoch, registered by identity. Cancelling sets a
  // flag that the transfer polls, so it may be done from any thread, holding
  // no lock of the transfer's.
  class OutboundTask {
   public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

   private:
    std::atomic<bool> cancelled_{false};
  };

  // Opens the epoch `identifier`. `isAllowed` answers, from any thread, whether
  // its uploads may still go out; it is never called with the registry's lock
  // held, so it may call back into telemetry. An identifier that is already open
  // keeps its entry.
  static void openEpoch(std::string identifier, std::function<bool()> isAllowed);
  // Closes the epoch and cancels its requests in flight; an unknown identifier
  // is ignored.
  static void disable(const std::string& identifier);
  // Closes every open epoch whose consent is no longer allowed. The checks run
  // outside the registry's lock.
  static void cancelRevokedRequests();

  // Registers a new outbound task under the epoch `intercepted` names, then asks
  // the epoch's consent: a withdrawal after that answer finds the task and
  // cancels it, one before it unregisters the task here. Nothing when the header
  // is missing, the epoch is not open or its consent is no longer allowed.
  static std::shared_ptr<OutboundTask> registeredTask(const TelemetryRequest& intercepted);
  static void unregister(const std::shared_ptr<OutboundTask>& task, const TelemetryRequest& intercepted);
  // How many tasks the epoch holds; nothing when it is not open.
  static std::optional<std::size_t> registeredTaskCount(const std::string& identifier);

  struct Options {
    // PEM certificates to trust instead of the system's.
    std::optional<std::filesystem::path> certificateAuthorities;
    std::chrono::seconds timeout = requestTimeout;
  };

  // `ingestionHost` is the analytics endpoint's host name, compared exactly.
  explicit TelemetryTransport(std::string ingestionHost) : TelemetryTransport(std::move(ingestionHost), Options{}) {}
  TelemetryTransport(std::string ingestionHost, Options options);
  // Cuts off the upload in flight and refuses those still waiting, then returns.
  ~TelemetryTransport();
  TelemetryTransport(const TelemetryTransport&) = delete;
  TelemetryTransport& operator=(const TelemetryTransport&) = delete;

  // Whether `request` may go out now.
  bool permits(const TelemetryRequest& request) const;

  // Hands `request` to the gate. Requests are forwarded one at a time on the
  // gate's own upload thread; the caller never blocks.
  void startLoading(TelemetryRequest request, std::shared_ptr<TelemetryTransportClient> client);

  // The same, answering the whole response, or throwing TelemetryTransportError.
  asio::awaitable<TelemetryResponse> send(TelemetryRequest request);

 private:
  // Runs on the upload thread.
  void load(const TelemetryRequest& request, TelemetryTransportClient& client) const;

  const std::string ingestionHost_;
  const Options options_;
  std::atomic<bool> closing_{false};
  // Last, so that it stops before anything its work uses goes away.
  PlatformThread uploads_{"vemora-uploads"};
};

}  // namespace vemora
