#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "HostMenuApp/Services/AccessibilityPermissionClient.hpp"
#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Trusted while `trusted` is set. Records "requestPrompt()" only: isTrusted() is
// polled, and its count is kept apart. With `guidanceText` set it stands for a
// desktop without a prompt, whose guidance says what is missing.
class FakeAccessibilityPermissionClient : public AccessibilityPermissionClient, public CallRecorder {
 public:
  explicit FakeAccessibilityPermissionClient(bool trusted = false) : trusted(trusted) {}

  bool isTrusted() override {
    ++trustChecks;
    return trusted;
  }
  bool requestPrompt() override {
    record("requestPrompt()");
    return trusted;
  }
  std::optional<std::string> guidance() override { return guidanceText; }

  std::atomic<bool> trusted;
  std::atomic<int> trustChecks{0};
  std::optional<std::string> guidanceText;
};

// Records "requestProbe()" and "openSettings()". Probes wait until the test
// finishes them, oldest first. By default the permission guards more than
// discovery and has no guidance; `serviceStarted()` is what the desktop's
// discovery service starting calls.
class FakeLocalNetworkPermissionClient : public LocalNetworkPermissionClient, public CallRecorder {
 public:
  void requestProbe(ProbeCompletion completion) override {
    record("requestProbe()");
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(completion));
  }
  void openSettings() override { record("openSettings()"); }
  bool guardsDiscoveryOnly() const override { return discoveryOnly; }
  void watchDiscoveryService(std::function<void()> started) override { serviceStarted = std::move(started); }
  std::optional<std::string> guidance() override { return guidanceText; }

  // Finishes the oldest waiting probe; false when none waits.
  bool finishProbe(bool works) {
    ProbeCompletion completion;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      completion = std::move(pending_.front());
      pending_.pop_front();
    }
    completion(works);
    return true;
  }
  std::size_t waitingProbes() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  bool discoveryOnly = false;
  std::optional<std::string> guidanceText;
  std::function<void()> serviceStarted;

 private:
  mutable std::mutex mutex_;
  std::deque<ProbeCompletion> pending_;
};

}  // namespace vemora::test
