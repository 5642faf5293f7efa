#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Telemetry/TelemetryTransport.hpp"
#include "Telemetry/UUID.hpp"

namespace vemora::test {

// An epoch open for one test, whose consent the test can withdraw and give back,
// and which counts the times its consent was asked while withdrawn.
class OpenEpoch {
 public:
  OpenEpoch() : identifier_(UUID::random().uuidString()) {
    TelemetryTransport::openEpoch(identifier_, [allowed = allowed_, refusals = refusals_] {
      const bool answer = allowed->load();
      if (!answer) ++*refusals;
      return answer;
    });
  }
  ~OpenEpoch() { TelemetryTransport::disable(identifier_); }
  OpenEpoch(const OpenEpoch&) = delete;
  OpenEpoch& operator=(const OpenEpoch&) = delete;

  const std::string& identifier() const { return identifier_; }
  void withdraw() { allowed_->store(false); }
  void giveBack() { allowed_->store(true); }
  int refusals() const { return refusals_->load(); }

 private:
  std::string identifier_;
  std::shared_ptr<std::atomic<bool>> allowed_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> refusals_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vemora::test
