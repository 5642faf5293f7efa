/*
 * Implements the upload gate on top of a process-wide registry, which maps epoch identifiers to a
 * consent check and the tasks forwarded under it. Requests are posted to the transport's upload
 * thread, where load checks permits, strips the epoch header and registers a task. It then runs
 * the transfer with callbacks that recheck permits per chunk and poll cancellation, unregisters
 * the task and reports exactly one ending. Closing an epoch, directly or through
 * cancelRevokedRequests, sets the cancel flag of every task it holds, and the polling transfer
 * then stops.
 */
#include "Telemetry/TelemetryTransport.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Base/Async/Offload.hpp"
#include "Base/Async/WithLock.hpp"
#include "Telemetry/linux/CurlTransfer.hpp"

namespace vemora {

namespace {

using TaskSet = std::set<std::shared_ptr<TelemetryTransport::OutboundTask>>;

// One open epoch: its consent check and the tasks currently forwarded under it, held by pointer so
// disable reaches the very flags the transfers poll.
struct Epoch {
  std::function<bool()> isAllowed;
  TaskSet tasks;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, Epoch, std::less<>> active;
};

Registry& registry() {
  // Never destroyed: controllers that live until the process ends close their
  // epochs from static destructors, which may run after this one's would.
  static Registry& shared = *new Registry;
  return shared;
}

// A consent check that cannot answer counts as consent withdrawn.
bool stillAllowed(const std::function<bool()>& isAllowed) {
  // An empty check counts as withdrawn, like one that throws.
  if (!isAllowed) return false;
  try {
    return isAllowed();
  } catch (...) {
    return false;
  }
}

// Gathers one request's messages into the whole response or its error.
class CollectingClient final : public TelemetryTransportClient {
 public:
  void didReceive(const TelemetryResponse& head) override {
    // Only the head's status and headers are kept; the body comes from didLoad chunks, appended in
    // arrival order.
    response_.statusCode = head.statusCode;
    response_.headers = head.headers;
  }
  void didLoad(std::span<const std::uint8_t> data) override {
    response_.body.insert(response_.body.end(), data.begin(), data.end());
  }
  void didFinishLoading() override {}
  void didFail(const TelemetryTransportError& error) override { error_ = error; }

  TelemetryResponse result() {
    // A recorded failure wins over any partial response and is rethrown to the caller of send.
    if (error_) throw *error_;
    return std::move(response_);
  }

 private:
  TelemetryResponse response_;
  std::optional<TelemetryTransportError> error_;
};

}  // namespace

void TelemetryTransport::openEpoch(std::string identifier, std::function<bool()> isAllowed) {
  withLock(registry().lock, [&] {
    // try_emplace leaves an already open epoch's check and tasks untouched.
    registry().active.try_emplace(std::move(identifier), Epoch{std::move(isAllowed), {}});
  });
}

void TelemetryTransport::disable(const std::string& identifier) {
  TaskSet tasks = withLock(registry().lock, [&] {
    // Extracting under the lock means no new task can register afterwards; the cancels then run
    // outside it.
    auto node = registry().active.extract(identifier);
    return node ? std::move(node.mapped().tasks) : TaskSet{};
  });
  for (const auto& task : tasks) task->cancel();
}

void TelemetryTransport::cancelRevokedRequests() {
  // Copies identifiers and checks so the checks can run after the lock is released.
  std::vector<std::pair<std::string, std::function<bool()>>> open = withLock(registry().lock, [] {
    std::vector<std::pair<std::string, std::function<bool()>>> copy;
    for (const auto& [identifier, epoch] : registry().active) copy.emplace_back(identifier, epoch.isAllowed);
    return copy;
  });
  for (const auto& [identifier, isAllowed] : open) {
    // An epoch closed between the copy and here is simply not found again by disable.
    if (!stillAllowed(isAllowed)) disable(identifier);
  }
}

std::shared_ptr<TelemetryTransport::OutboundTask> TelemetryTransport::registeredTask(
    const TelemetryRequest& intercepted) {
  auto identifier = intercepted.headerValue(epochHeader);
  // A request without the epoch header never gets a task.
  if (!identifier) return nullptr;
  auto [task, isAllowed] = withLock(registry().lock, [&] {
    std::pair<std::shared_ptr<OutboundTask>, std::function<bool()>> registered;
    auto epoch = registry().active.find(*identifier);
    if (epoch == registry().active.end()) return registered;
    // Registration comes before the consent check, so a disable racing with this call either finds
    // the task or leaves no epoch to register in.
    registered = {std::make_shared<OutboundTask>(), epoch->second.isAllowed};
    epoch->second.tasks.insert(registered.first);
    return registered;
  });
  // Asked outside the lock, since a consent check may call back into telemetry,
  // which takes this lock inside its own.
  if (task && !stillAllowed(isAllowed)) {
    unregister(task, intercepted);
    return nullptr;
  }
  return task;
}

void TelemetryTransport::unregister(const std::shared_ptr<OutboundTask>& task, const TelemetryRequest& intercepted) {
  auto identifier = intercepted.headerValue(epochHeader);
  // The epoch is found again through the intercepted header; if it has been closed, its tasks were
  // already taken and there is nothing to erase.
  if (!identifier) return;
  withLock(registry().lock, [&] {
    auto epoch = registry().active.find(*identifier);
    if (epoch != registry().active.end()) epoch->second.tasks.erase(task);
  });
}

std::optional<std::size_t> TelemetryTransport::registeredTaskCount(const std::string& identifier) {
  return withLock(registry().lock, [&]() -> std::optional<std::size_t> {
    auto epoch = registry().active.find(identifier);
    if (epoch == registry().active.end()) return std::nullopt;
    return epoch->second.tasks.size();
  });
}

TelemetryTransport::TelemetryTransport(std::string ingestionHost, Options options)
    : ingestionHost_(std::move(ingestionHost)), options_(std::move(options)) {}

// closing_ makes the running transfer's keepGoing fail and every load still queued refuse at its
// first check.
TelemetryTransport::~TelemetryTransport() { closing_.store(true); }

bool TelemetryTransport::permits(const TelemetryRequest& request) const {
  const std::string identifier = request.headerValue(epochHeader).value_or("");
  std::function<bool()> isAllowed = withLock(registry().lock, [&]() -> std::function<bool()> {
    auto epoch = registry().active.find(identifier);
    if (epoch == registry().active.end()) return nullptr;
    return epoch->second.isAllowed;
  });
  auto url = curlURLParts(request.url);
  // The scheme as written, not only as the parser folds it.
  if (!url || url->scheme != "https" || !request.url.starts_with("https:")) return false;
  // Exact string comparison, so letter case or a trailing dot makes a different host.
  if (url->host != ingestionHost_) return false;
  // The consent check runs only after the registry lock has been released.
  if (!isAllowed || !stillAllowed(isAllowed)) return false;
  // The path must equal one listed path exactly: "/i/v0/e/" passes, "/i/v0" does not.
  return std::find(uploadPaths.begin(), uploadPaths.end(), url->decodedPath) != uploadPaths.end();
}

void TelemetryTransport::load(const TelemetryRequest& request, TelemetryTransportClient& client) const {
  auto refuse = [&client] { client.didFail(TelemetryTransportError::refused()); };
  // A closing transport or a request not permitted is refused before any connection is made.
  if (closing_.load() || !permits(request)) return refuse();

  TelemetryRequest forwarded = request;
  // The forwarded copy loses the header, while request keeps it for every later registry lookup.
  forwarded.removeHeader(epochHeader);
  // The intercepted request still names the epoch; the forwarded one never does.
  std::shared_ptr<OutboundTask> task = registeredTask(request);
  if (!task) return refuse();

  CurlTransfer::Events events{
      .response =
          [&](const TelemetryResponse& head) {
            // Returning false stops the transfer, so consent withdrawn after the head arrives cuts
            // off delivery.
            if (!permits(request)) return false;
            client.didReceive(head);
            return true;
          },
      .data =
          [&](std::span<const std::uint8_t> data) {
            // Checked per chunk: no body piece reaches the client once the gate would refuse.
            if (!permits(request)) return false;
            client.didLoad(data);
            return true;
          },
      .keepGoing = [&] { return !task->isCancelled() && !closing_.load(); },
  };
  const CurlTransfer::Result result =
      CurlTransfer::perform(forwarded, {options_.certificateAuthorities, options_.timeout}, events);
  // Unregistered before the client hears the ending, so the epoch's task count has already dropped
  // when it does.
  unregister(task, request);

  // A request stopped by the gate ends as refused even if its consent came back.
  if (result.ending == CurlTransfer::Ending::stopped || !permits(request)) return refuse();
  if (result.ending == CurlTransfer::Ending::failed) {
    return client.didFail(TelemetryTransportError::transport(result.failure));
  }
  client.didFinishLoading();
}

void TelemetryTransport::startLoading(TelemetryRequest request, std::shared_ptr<TelemetryTransportClient> client) {
  // The lambda owns the request and keeps the client alive until load returns on the upload
  // thread.
  asio::post(uploads_.executor(),
             [this, request = std::move(request), client = std::move(client)] { load(request, *client); });
}

asio::awaitable<TelemetryResponse> TelemetryTransport::send(TelemetryRequest request) {
  auto work = [this, request = std::move(request)] {
    CollectingClient collector;
    load(request, collector);
    // result() throws the collected error inside the work, after load has delivered its single
    // ending.
    return collector.result();
  };
  co_return co_await offload(uploads_.executor(), std::move(work));
}

}  // namespace vemora
