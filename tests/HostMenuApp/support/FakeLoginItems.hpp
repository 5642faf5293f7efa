#pragma once

#include <stdexcept>

#include "HostMenuApp/Services/LoginItemManaging.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A login item that is enabled, disabled or waiting for the user's approval
// (which reads as not enabled and is left alone by a disable). Records
// "register()", "unregister()" and "openSettings()"; failNext("register",
// std::runtime_error(...)) makes a change fail, leaving the state as it was.
class FakeLoginItems : public LoginItemManaging, public CallRecorder {
 public:
  enum class Status { notRegistered, enabled, requiresApproval };

  explicit FakeLoginItems(Status status = Status::notRegistered) : status(status) {}

  bool isEnabled() const override { return status == Status::enabled; }
  void setEnabled(bool enabled) override {
    if (enabled) {
      if (status == Status::enabled) return;
      record("register()");
      status = Status::enabled;
    } else {
      if (status != Status::enabled) return;
      record("unregister()");
      status = Status::notRegistered;
    }
  }
  void openSettings() override { record("openSettings()"); }

  Status status;
};

}  // namespace vemora::test
