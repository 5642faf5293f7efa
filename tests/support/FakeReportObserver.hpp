/*
 * Records each call as a text line and hands out completions that record the result later.
 * beginOperation records the begin call and returns a closure that records the matching complete
 * call. consentChanged also stores the consent, which lastConsent() reads back; both take the same
 * mutex.
 */
#pragma once

#include <memory>
#include <optional>

#include "MacHostCore/Reports/HostReportObserver.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "begin(setVolume)", then from the completion "complete(setVolume,success)"
// or "complete(launch,host(operationFailed))", and "consentInvalidated()",
// "consentChanged(usage=false,diagnostics=true)". Make it with std::make_shared:
// completions keep it alive.
class FakeReportObserver : public HostReportObserver,
                           public CallRecorder,
                           public std::enable_shared_from_this<FakeReportObserver> {
 public:
  asio::awaitable<HostReportCompletion> beginOperation(HostReportOperation operation) override {
    // Copied into a string the coroutine owns, so the completion keeps the name after this
    // coroutine has ended.
    std::string name(rawValue(operation));
    co_await enter("begin(" + name + ")");
    // The completion holds a shared pointer to the observer, so it can still record after the test
    // drops its own pointer.
    co_return [self = shared_from_this(), name](std::optional<HostReportFailure> failure) {
      self->record("complete(" + name + "," + (failure ? description(*failure) : "success") + ")");
    };
  }
  void consentInvalidated() override { record("consentInvalidated()"); }
  asio::awaitable<void> consentChanged(HostReportingConsent consent) override {
    std::string call =
        "consentChanged(usage=" + boolText(consent.usage) + ",diagnostics=" + boolText(consent.diagnostics) + ")";
    {
      // Stored here, before the call is entered, so lastConsent() already reports this consent.
      std::lock_guard lock(mutex_);
      lastConsent_ = consent;
    }
    return enter(std::move(call));
  }

  std::optional<HostReportingConsent> lastConsent() const {
    std::lock_guard lock(mutex_);
    return lastConsent_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<HostReportingConsent> lastConsent_;
};

}  // namespace vemora::test
