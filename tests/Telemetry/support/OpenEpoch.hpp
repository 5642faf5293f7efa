#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Telemetry/TelemetryTransport.hpp"
#include "Telemetry/UUID.hpp"

namespace vemora::test {

// An epoch open for one test, whose consent the test can withdraw and give back.
class OpenEpoch {
 public:
  OpenEpoch() : identifier_(UUID::random().uuidString()), allowed_(std::make_shared<std::atomic<bool>>(true)) {
    TelemetryTransport::openEpoch(identifier_, [allowed = allowed_] { return allowed->load(); });
  }
  ~OpenEpoch() { TelemetryTransport::disable(identifier_); }
  OpenEpoch(const OpenEpoch&) = delete;
  OpenEpoch& operator=(const OpenEpoch&) = delete;

  const std::string& identifier() const { return identifier_; }
  void withdraw() { allowed_->store(false); }
  void giveBack() { allowed_->store(true); }

 private:
  std::string identifier_;
  std::shared_ptr<std::atomic<bool>> allowed_;
};

}  // namespace vemora::test
