#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "Telemetry/ReportChoices.hpp"
#include "Telemetry/TelemetryEvent.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryValues.hpp"
#include "Telemetry/UUID.hpp"

namespace vemora {

// Issued when a reported operation begins: its outcome counts only while the
// consent revision it carries is still the current one.
struct TelemetryTicket {
  UUID revision;
  std::chrono::system_clock::time_point started;

  friend bool operator==(const TelemetryTicket&, const TelemetryTicket&) = default;
};

// What the application asks of the telemetry controller. The controller decides
// by itself whether anything is recorded or sent; every call returns at once and
// reports no error. Used on the GUI thread, except cancelRevokedRequests().
class TelemetryReporting {
 public:
  virtual ~TelemetryReporting() = default;

  virtual void record(const TelemetryEvent& event) = 0;

  // A ticket only while the consent is current and `category` is switched on.
  virtual std::optional<TelemetryTicket> ticket(ReportCategory category) = 0;
  // Whether the ticket is present and carries the current consent revision.
  virtual bool isCurrent(const std::optional<TelemetryTicket>& ticket) const = 0;

  // Counts one outcome of `operation` under `feature`: success without a
  // failure, otherwise rejected or failed by the failure's code.
  virtual void operation(TelemetryFeature feature, TelemetryOperation operation,
                         std::optional<TelemetryFailure> failure) = 0;

  // Cancels the uploads of every consent that no longer holds. Any thread.
  virtual void cancelRevokedRequests() = 0;

  // The phone's choices; taken only while `isCurrent` (callable from any thread)
  // answers true, and then kept as the controller's consent check.
  virtual void applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) = 0;
};

}  // namespace vemora
