/*
 * Stands in for telemetry reporting. Every call is recorded as text through CallRecorder. Tickets
 * model revocation with a revision UUID, so a ticket stays current only until the next revoke().
 * Ticket issuing, the revision and the stored consent check share one mutex.
 */
#pragma once

#include <mutex>
#include <optional>

#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "record(onboarding_step,{...properties})", "ticket(diagnostics)",
// "operation(media,playPause,success)" or
// "operation(browser,back,browserControlError/operationDenied/noSupportedBrowserFocused)",
// "cancelRevokedRequests()" and
// "applyCompanionConsent(usage=true,diagnostics=false)". Tickets are issued while
// `issueTickets` is set and carry the current revision; revoke() makes every
// issued ticket stale.
class FakeTelemetry : public TelemetryReporting, public CallRecorder {
 public:
  void record(const TelemetryEvent& event) override {
    TelemetryEncodedEvent encoded = event.encoded();
    // The base class's record is named explicitly because this class's own record(const
    // TelemetryEvent&) hides it.
    CallRecorder::record("record(" + encoded.name + "," + encoded.properties.dump() + ")");
  }

  std::optional<TelemetryTicket> ticket(ReportCategory category) override {
    // The request is recorded even when no ticket is issued.
    CallRecorder::record("ticket(" + std::string(rawValue(category)) + ")");
    std::lock_guard lock(mutex_);
    if (!issueTickets_) return std::nullopt;
    return TelemetryTicket{revision_, std::chrono::system_clock::now()};
  }

  bool isCurrent(const std::optional<TelemetryTicket>& ticket) const override {
    std::lock_guard lock(mutex_);
    // An empty optional is never current; after revoke(), the stored revision differs from every
    // earlier ticket's.
    return ticket && ticket->revision == revision_;
  }

  void operation(TelemetryFeature feature, TelemetryOperation operation,
                 std::optional<TelemetryFailure> failure) override {
    // A failure records as type/code/reason; with no failure the outcome is success.
    std::string outcome = failure ? std::string(rawValue(failure->type)) + "/" + std::string(rawValue(failure->code)) +
                                        "/" + std::string(rawValue(failure->reason))
                                  : "success";
    CallRecorder::record("operation(" + std::string(rawValue(feature)) + "," + std::string(rawValue(operation)) + "," +
                         outcome + ")");
  }

  void cancelRevokedRequests() override { CallRecorder::record("cancelRevokedRequests()"); }

  void applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) override {
    CallRecorder::record("applyCompanionConsent(usage=" + boolText(choices.usage) +
                         ",diagnostics=" + boolText(choices.diagnostics) + ")");
    std::lock_guard lock(mutex_);
    // Kept so a test can fetch it through consentCheck() and call it later.
    consentCheck_ = std::move(isCurrent);
  }

  void setIssueTickets(bool issue) {
    std::lock_guard lock(mutex_);
    issueTickets_ = issue;
  }
  void revoke() {
    std::lock_guard lock(mutex_);
    revision_ = UUID::random();
  }
  // The consent check handed over with the last consent, if any.
  std::function<bool()> consentCheck() const {
    std::lock_guard lock(mutex_);
    return consentCheck_;
  }

 private:
  mutable std::mutex mutex_;
  // Tickets are issued until a test calls setIssueTickets(false).
  bool issueTickets_ = true;
  UUID revision_ = UUID::random();
  std::function<bool()> consentCheck_;
};

}  // namespace vemora::test
