#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Telemetry/AnalyticsEvent.hpp"
#include "Telemetry/TelemetryRequest.hpp"
#include "Telemetry/TelemetryTransport.hpp"

namespace vemora {

// Our analytics client: captured events pass the before-send hook, wait in a
// queue that is kept on disk, and go out in batches through the upload gate
// (the request format is in AnalyticsBatch.hpp). It has no feature flags, no
// automatic capture of any kind, no person profiles and no logging; the only
// identity it knows is the anonymous id it is given.
//
// Callable from any thread. The queue, its file and the uploads belong to the
// client's own thread, so capture() and flush() return at once.
class AnalyticsClient {
 public:
  // How the client names itself in the events' "$lib" and "$lib_version".
  static constexpr std::string_view libraryName = "vemora-analytics";
  static constexpr std::string_view libraryVersion = "1.0.0";
  static constexpr std::string_view batchPath = "/batch/";

  struct Configuration {
    std::string projectToken;
    // "https://host[:port]", with nothing after the authority.
    std::string endpoint;
    std::string ingestionHost;
    TelemetryTransport::Options transport;
    // An upload starts once this many events are queued, and every flushInterval.
    std::size_t flushAt = 25;
    std::chrono::milliseconds flushInterval = std::chrono::seconds(120);
    // Beyond this the oldest queued events are dropped.
    std::size_t maxQueueSize = 500;
    std::size_t maxBatchSize = 50;
    // Retries of one batch after a transport failure or a server error; never
    // after the gate refused it.
    int maxRetries = 3;
    std::chrono::milliseconds retryDelay = std::chrono::seconds(5);
    // How the interval and retry waits sleep.
    SleepFunction sleep = sleepFor;
    // Every event's distinct id, unless the hook rewrites it.
    std::string anonymousID;
    // Added to every request.
    TelemetryHeaders extraHeaders;
    // Where the queue file lives; made private (PrivateFolder) when the first
    // event is queued.
    std::filesystem::path storageFolder;
    AnalyticsBeforeSend beforeSend;
  };

  // Starts the client: reads the queue the folder kept, then uploads every
  // flushInterval.
  explicit AnalyticsClient(Configuration configuration);
  // Closes the client and cuts off an upload in flight, waiting (briefly) for
  // the transfer to stop.
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // Passes the event, stamped now or at `timestamp`, through the hook and queues
  // what the hook answers.
  void capture(std::string event, TelemetryProperties properties,
               std::optional<std::chrono::system_clock::time_point> timestamp = std::nullopt);
  // Uploads what is queued now.
  void flush();
  // Stops the client: once it returns, nothing more is captured, queued, written
  // or uploaded. What is queued stays in the queue file. An upload in flight is
  // cut off when the client is destroyed. Not on the client's own thread.
  void close();

 private:
  struct Queued {
    std::uint64_t sequence;
    nlohmann::json entry;
  };
  enum class Delivery { delivered, discarded, refused, failed };

  // On the client's thread.
  void load();
  void enqueue(nlohmann::json entry);
  void scheduleSave();
  void save();
  void startUpload();
  asio::awaitable<void> uploadQueued();
  asio::awaitable<Delivery> deliver(TelemetryRequest request);
  asio::awaitable<void> uploadEveryInterval();

  const Configuration configuration_;
  std::atomic<bool> closed_{false};
  // Cancelled by close(): ends the interval and retry waits.
  TaskHandle lifetime_;

  // Confined to the client's thread.
  std::deque<Queued> queue_;
  std::uint64_t nextSequence_ = 0;
  bool savePending_ = false;
  bool uploading_ = false;
  bool uploadRequested_ = false;

  PlatformThread thread_{"vemora-events"};
  // After the thread, so that it goes first: its destructor cuts off the upload
  // in flight, whose coroutine then ends on the thread while that still runs.
  TelemetryTransport transport_;
};

}  // namespace vemora
