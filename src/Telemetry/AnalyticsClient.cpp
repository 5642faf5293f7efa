#include "Telemetry/AnalyticsClient.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <future>
#include <string_view>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Support/JsonNesting.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "Telemetry/AnalyticsBatch.hpp"

namespace vemora {

namespace {

using Json = nlohmann::json;

// The queue file is ours and small; anything beyond this is not a queue we wrote.
constexpr std::size_t kQueueFileLimit = 4 * 1024 * 1024;
// Our entries nest up to seven levels deep (a crash report's frames); an entry
// nested deeper is not ours, and writing it back would recurse once per level.
constexpr int kQueueEntryNesting = 32;

// The folder and the one above it (which holds a folder per project key) are
// ours: both private, and not used when another user can write them.
void ensurePrivateFolder(const std::filesystem::path& folder) {
  for (const std::filesystem::path& each : {folder.parent_path(), folder})
    PrivateFolder::make(each, "analytics folder");
}

// The same, for a folder that is only read: the folder, open, or none when
// either is missing.
std::optional<FileDescriptor> privateFolderIfThere(const std::filesystem::path& folder) {
  if (!PrivateFolder::openIfPresent(folder.parent_path(), "analytics folder")) return std::nullopt;
  return PrivateFolder::openIfPresent(folder, "analytics folder");
}

}  // namespace

AnalyticsClient::AnalyticsClient(Configuration configuration)
    : configuration_(std::move(configuration)), transport_(configuration_.ingestionHost, configuration_.transport) {
  asio::post(thread_.executor(), [this] { load(); });
  spawnTask(thread_.executor(), uploadEveryInterval());
}

AnalyticsClient::~AnalyticsClient() { close(); }

void AnalyticsClient::capture(std::string event, TelemetryProperties properties,
                              std::optional<std::chrono::system_clock::time_point> timestamp) {
  if (closed_) return;
  AnalyticsEvent captured{std::move(event), std::move(properties), timestamp.value_or(std::chrono::system_clock::now()),
                          configuration_.anonymousID};
  std::optional<AnalyticsEvent> passed =
      configuration_.beforeSend ? configuration_.beforeSend(std::move(captured)) : std::move(captured);
  if (!passed) return;
  asio::post(thread_.executor(),
             [this, entry = AnalyticsBatch::entry(*passed)]() mutable { enqueue(std::move(entry)); });
}

void AnalyticsClient::flush() {
  if (closed_) return;
  asio::post(thread_.executor(), [this] { startUpload(); });
}

void AnalyticsClient::close() {
  closed_ = true;
  lifetime_.cancel();
  // Once this round trip is back, no step on the client's thread is between its
  // check of closed_ and a write of the queue file or a use of the transport.
  std::promise<void> passed;
  asio::post(thread_.executor(), [&passed] { passed.set_value(); });
  passed.get_future().wait();
}

void AnalyticsClient::load() {
  if (closed_) return;
  std::optional<Bytes> stored;
  try {
    std::optional<FileDescriptor> folder = privateFolderIfThere(configuration_.storageFolder);
    if (!folder) return;
    stored =
        PrivateFile::read(folder->get(), configuration_.storageFolder / AnalyticsBatch::queueFileName, kQueueFileLimit);
  } catch (const std::exception&) {
    // An unreadable queue is an empty one, and so is one that is not ours to
    // read; the next save replaces it, where the folder is ours to write.
  }
  if (!stored) return;
  std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (nestsDeeperThan(line, kQueueEntryNesting)) continue;
    Json entry = Json::parse(line, nullptr, false);
    if (!AnalyticsBatch::isEntry(entry)) continue;
    queue_.push_back({nextSequence_++, std::move(entry)});
    if (queue_.size() > configuration_.maxQueueSize) queue_.pop_front();
  }
}

void AnalyticsClient::enqueue(Json entry) {
  if (closed_) return;
  queue_.push_back({nextSequence_++, std::move(entry)});
  while (queue_.size() > configuration_.maxQueueSize) queue_.pop_front();
  scheduleSave();
  if (queue_.size() >= configuration_.flushAt) startUpload();
}

void AnalyticsClient::scheduleSave() {
  if (savePending_) return;
  savePending_ = true;
  // One write for a burst of changes.
  asio::post(thread_.executor(), [this] { save(); });
}

void AnalyticsClient::save() {
  savePending_ = false;
  if (closed_) return;
  std::string text;
  for (const Queued& queued : queue_) {
    text += queued.entry.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
  }
  try {
    ensurePrivateFolder(configuration_.storageFolder);
    PrivateFile::replace(configuration_.storageFolder / AnalyticsBatch::queueFileName,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
    // The queue stays in memory for this run; a later save may succeed.
  }
}

void AnalyticsClient::startUpload() {
  if (closed_) return;
  spawnTask(thread_.executor(), uploadQueued());
}

asio::awaitable<void> AnalyticsClient::uploadQueued() {
  if (uploading_) {
    uploadRequested_ = true;
    co_return;
  }
  uploading_ = true;
  bool keepGoing = true;
  do {
    uploadRequested_ = false;
    while (keepGoing && !closed_ && !queue_.empty()) {
      const std::size_t count = std::min(queue_.size(), configuration_.maxBatchSize);
      std::vector<Json> entries;
      for (std::size_t index = 0; index < count; ++index) entries.push_back(queue_[index].entry);
      // Events dropped from the front while this batch is out must not take
      // newer ones with them when it is done.
      const std::uint64_t last = queue_[count - 1].sequence;

      TelemetryRequest request;
      request.method = "POST";
      request.url = configuration_.endpoint + std::string(batchPath);
      request.headers = {{"Content-Type", "application/json"}};
      request.headers.insert(request.headers.end(), configuration_.extraHeaders.begin(),
                             configuration_.extraHeaders.end());
      request.body = AnalyticsBatch::body(configuration_.projectToken, entries);
      const Delivery delivery = co_await deliver(std::move(request));
      if (closed_) break;
      if (delivery == Delivery::delivered || delivery == Delivery::discarded) {
        while (!queue_.empty() && queue_.front().sequence <= last) queue_.pop_front();
        scheduleSave();
      } else {
        // Refused by the gate, or still failing after the retries: the batch
        // stays queued for a later flush.
        keepGoing = false;
      }
    }
  } while (keepGoing && uploadRequested_ && !closed_);
  uploading_ = false;
}

asio::awaitable<AnalyticsClient::Delivery> AnalyticsClient::deliver(TelemetryRequest request) {
  for (int attempt = 0;; ++attempt) {
    try {
      TelemetryResponse response = co_await transport_.send(request);
      const long status = response.statusCode;
      if (status >= 200 && status < 300) co_return Delivery::delivered;
      // Any other answer but a server error or "too many requests" says the
      // endpoint will not take this batch, now or later.
      if (status < 500 && status != 429) co_return Delivery::discarded;
    } catch (const TelemetryTransportError& error) {
      // The consent this batch was made under has ended, and never comes back.
      if (error.isRefusal()) co_return Delivery::refused;
    }
    if (attempt >= configuration_.maxRetries || closed_) co_return Delivery::failed;
    const bool waited = co_await configuration_.sleep(configuration_.retryDelay, lifetime_);
    if (!waited) co_return Delivery::failed;
  }
}

asio::awaitable<void> AnalyticsClient::uploadEveryInterval() {
  // g++ 12 miscompiles a co_await in a loop condition here.
  for (;;) {
    const bool slept = co_await configuration_.sleep(configuration_.flushInterval, lifetime_);
    if (!slept) co_return;
    startUpload();
  }
}

}  // namespace vemora
