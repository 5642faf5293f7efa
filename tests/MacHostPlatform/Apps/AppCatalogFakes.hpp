#pragma once

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/DockAppSource.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogClock.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogWorkspace.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

// Runs one awaitable to its end on a private io_context and returns its result.
template <class T>
T runAwaitable(asio::awaitable<T> awaitable) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(awaitable), asio::use_future);
  io.run();
  return future.get();
}

// A clock whose wall time and uptime move only when the test moves them.
class FakeCatalogClock : public MacAppCatalogClock {
 public:
  std::chrono::system_clock::time_point now() const override { return now_; }
  std::uint64_t uptimeNanoseconds() const override { return uptime_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  void advanceUptime(std::uint64_t nanoseconds) { uptime_ += nanoseconds; }
  void setUptime(std::uint64_t nanoseconds) { uptime_ = nanoseconds; }

 private:
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'700'000'000)};
  std::uint64_t uptime_ = 5'000'000'000;
};

class FakeDockSource : public DockAppSource {
 public:
  std::vector<DockAppCandidate> candidates;
  asio::awaitable<std::vector<DockAppCandidate>> dockApps() override { co_return candidates; }
};

// The system's own launch error, passed on unchanged by the catalog.
struct FakeLaunchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A desktop described by the test; every call is written to `calls`.
class FakeWorkspace : public MacAppCatalogWorkspace {
 public:
  std::vector<MacRunningAppSnapshot> running;
  std::map<std::string, MacBundleMetadata> metadata;  // by entry path
  std::map<std::string, Bytes> icons;                 // by entry path; others fail
  std::vector<std::string> failingOpens;              // entry paths whose launch fails
  MacAppActivationStage activation = MacAppActivationStage::direct;
  std::optional<bool> termination = true;
  std::vector<std::string> calls;
  std::vector<MacAppControlTarget> targets;
  FakeCatalogClock* clock = nullptr;  // when set, a rebuild or rendering takes `workTime`
  std::uint64_t workTime = 1'500'000;

  int count(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); }));
  }

  asio::awaitable<std::vector<MacRunningAppSnapshot>> runningApplications() override {
    calls.push_back("runningApplications");
    if (clock != nullptr) clock->advanceUptime(workTime);
    co_return running;
  }
  asio::awaitable<MacBundleMetadata> bundleMetadata(FileURL url) override {
    calls.push_back("bundleMetadata(" + url.path() + ")");
    auto found = metadata.find(url.path());
    co_return found == metadata.end() ? MacBundleMetadata{} : found->second;
  }
  asio::awaitable<std::optional<Bytes>> iconPNG(FileURL url, std::uint32_t size, IconDemand) override {
    calls.push_back("iconPNG(" + url.path() + "," + std::to_string(size) + ")");
    if (clock != nullptr) clock->advanceUptime(workTime);
    auto found = icons.find(url.path());
    if (found == icons.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<void> openApplication(FileURL url, bool activates, bool addsToRecentItems) override {
    calls.push_back("open(" + url.path() + "," + (activates ? "true" : "false") + "," +
                    (addsToRecentItems ? "true" : "false") + ")");
    if (std::find(failingOpens.begin(), failingOpens.end(), url.path()) != failingOpens.end()) {
      throw FakeLaunchError("The application could not be launched.");
    }
    co_return;
  }
  asio::awaitable<MacAppActivationStage> activateApplication(MacAppControlTarget target) override {
    calls.push_back("activate(" + target.appID + ")");
    targets.push_back(target);
    co_return activation;
  }
  asio::awaitable<std::optional<bool>> terminateApplication(MacAppControlTarget target, bool force) override {
    calls.push_back("terminate(" + target.appID + "," + (force ? "true" : "false") + ")");
    targets.push_back(target);
    co_return termination;
  }
};

// An event recorder writing to a temporary file, and the event texts written so far.
class RecordedEvents {
  TemporaryDirectory dir_;  // first, so that it exists before the recorder

 public:
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(dir_.path() / "events.jsonl");

  std::vector<std::string> events() const {
    std::ifstream file(dir_.path() / "events.jsonl");
    std::vector<std::string> result;
    for (std::string line; std::getline(file, line);) {
      result.push_back(nlohmann::json::parse(line).at("event").get<std::string>());
    }
    return result;
  }
  // The events written since the previous call.
  std::vector<std::string> newEvents() {
    auto all = events();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  std::size_t seen_ = 0;
};

// A catalog service over a fake dock, desktop and clock, writing to a read-back log.
struct CatalogServiceTest : ::testing::Test {
  RecordedEvents recorded;
  std::shared_ptr<FakeDockSource> dock = std::make_shared<FakeDockSource>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeCatalogClock> clock = std::make_shared<FakeCatalogClock>();
  MacAppCatalogService service{recorded.recorder, dock, workspace, clock};
};

inline FileURL entryURL(const std::string& path) { return *FileURL::fromPath(path); }

inline MacRunningAppSnapshot regularApp(std::optional<std::string> bundleIdentifier,
                                        std::optional<std::string> bundlePath, std::optional<std::string> localizedName,
                                        std::optional<std::int32_t> pid = std::nullopt) {
  MacRunningAppSnapshot app;
  app.bundleIdentifier = std::move(bundleIdentifier);
  if (bundlePath) app.bundleURL = entryURL(*bundlePath);
  app.localizedName = std::move(localizedName);
  app.activationPolicy = MacRunningAppActivationPolicy::regular;
  app.processIdentifier = pid;
  return app;
}

}  // namespace vemora::test
