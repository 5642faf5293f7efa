// The recording half of the telemetry controller: events, tickets, operation
// counters, the session event and the flush.
#include <algorithm>

#include "Telemetry/Telemetry.hpp"

namespace vemora {

namespace {

// One string per error event: its properties' keys in ascending order, each as
// "key:value" with a string value unquoted, joined by ".". Identical errors
// share a key, so each is sent once between two flushes.
std::string dedupeKey(const TelemetryProperties& properties) {
  // Worked example: {"code":"timedOut","count":3} yields "code:timedOut.count:3".
  std::string key;
  // A JSON object keeps its keys sorted.
  for (const auto& [name, value] : properties.items()) {
    if (!key.empty()) key += '.';
    // Strings go in bare and everything else as JSON text, so a Boolean adds "true" and a number
    // adds its digits.
    key += name + ":" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return key;
}

std::string counterKey(TelemetryOperation operation, TelemetryOperationOutcome outcome) {
  // Example: playPause with success gives "playPause_success_count", the property name flush sends
  // for that count.
  return std::string(rawValue(operation)) + "_" + std::string(rawValue(outcome)) + "_count";
}

}  // namespace

// Events are gathered into outgoing inside the consent callback and sent only after it returns.
void Telemetry::record(const TelemetryEvent& event) {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    if (consentIsCurrent) recordLocked(event, outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::record(const TelemetryEvent& event, const std::optional<Ticket>& ticket) {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    // Beyond current consent, the ticket must exist and carry the present preferences revision. An
    // event begun under older choices is dropped after any preferences change.
    if (consentIsCurrent && ticket && ticket->revision == preferences_.revision) recordLocked(event, outgoing);
  });
  send(std::move(outgoing));
}

std::optional<Telemetry::Ticket> Telemetry::ticket(ReportCategory category) const {
  std::optional<Ticket> issued;
  withConsentAnswer([&](bool consentIsCurrent) {
    // A ticket is issued only with current consent, a client and the category allowed. Its start
    // time is what pairingFinished measures the pairing duration from.
    if (!consentIsCurrent || !sdk_ || !preferences_.allows(category)) return;
    issued = Ticket{preferences_.revision, std::chrono::system_clock::now()};
  });
  return issued;
}

bool Telemetry::isCurrent(const std::optional<Ticket>& ticket) const {
  bool current = false;
  withConsentAnswer([&](bool consentIsCurrent) {
    // The same test as the ticketed record, so a caller can ask before doing work for an event.
    current = consentIsCurrent && ticket && ticket->revision == preferences_.revision;
  });
  return current;
}

void Telemetry::operation(TelemetryFeature feature, TelemetryOperation operation,
                          std::optional<TelemetryFailure> failure) {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    // Counting needs diagnostics consent, whatever the outcome, and successes are only ever
    // counted, never sent as events.
    if (!consentIsCurrent || !sdk_ || !preferences_.allows(ReportCategory::diagnostics)) return;
    // An operation paired with a feature it does not belong to is neither counted nor reported.
    if (!belongs(operation, feature)) return;
    const TelemetryOperationOutcome outcome = failure ? failure->outcome() : TelemetryOperationOutcome::success;
    // operator[] creates the feature's map and a zero count on first use, so the first call stores
    // 1.
    std::int64_t& count = aggregate_[feature][counterKey(operation, outcome)];
    // The count saturates at counterLimit instead of growing past it.
    count = std::min(count + 1, counterLimit);
    // Failures are also sent as error events, which recordLocked drops when an identical one has
    // already gone out since the last flush.
    if (failure) recordLocked(TelemetryEvent::error(feature, operation, *failure), outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::beginSessionLocked(Outgoing& outgoing) {
  // Clearing the set lets each feature's active event go out once again in the new session.
  activeFeatures_.clear();
  // With no category enabled, no session event is captured at all.
  if (!preferences_.choices.anyEnabled()) return;
  // Outside the recording rule; the hook still judges it.
  captureLocked(outgoing, "report_session",
                {{"usage_enabled", preferences_.allows(ReportCategory::usage)},
                 {"diagnostics_enabled", preferences_.allows(ReportCategory::diagnostics)}});
}

void Telemetry::flush() {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    // Without current consent the counters and error keys wait for a later flush.
    if (!consentIsCurrent || !sdk_) return;
    // Forgetting the error keys lets an identical error be reported again after this flush.
    reportedErrors_.clear();
    // The counters are taken and reset here even when diagnostics is not allowed, so those counts
    // are discarded rather than kept.
    auto counters = std::exchange(aggregate_, {});
    if (preferences_.allows(ReportCategory::diagnostics)) {
      for (const auto& [feature, counts] : counters) {
        if (counts.empty()) continue;
        // One summary per feature, e.g. {"playPause_success_count":4,"feature":"media"}.
        TelemetryProperties properties(counts);
        properties["feature"] = rawValue(feature);
        captureLocked(outgoing, "operation_summary", std::move(properties));
      }
    }
    // The flush request travels with the events so that send issues it after capturing them.
    outgoing.client = sdk_;
    outgoing.flush = true;
  });
  send(std::move(outgoing));
}

void Telemetry::pairingFinished(const std::optional<Ticket>& ticket, TelemetryOutcome outcome, TelemetryErrorCode code,
                                TelemetryPlatform peer, TelemetryVersion version) {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    if (!consentIsCurrent || !ticket || ticket->revision != preferences_.revision) return;
    // Wall-clock seconds from the ticket's issue to now.
    const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - ticket->started).count();
    recordLocked(TelemetryEvent::pairingResult(outcome, code, seconds, peer, std::move(version)), outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::connectionSucceeded(const std::optional<Ticket>& ticket) {
  Outgoing outgoing;
  withConsentAnswer([&](bool consentIsCurrent) {
    // Only the event needs consent and a current ticket; the persisted connection count below
    // advances regardless.
    if (consentIsCurrent && ticket && ticket->revision == preferences_.revision) {
      recordLocked(TelemetryEvent::firstConnection(), outgoing);
    }
    // The count stops at 2, so the stored value is always 0, 1 or 2.
    if (successfulConnections_ < 2) {
      ++successfulConnections_;
      defaults_->set(successfulConnectionsKey, successfulConnections_);
    }
  });
  send(std::move(outgoing));
}

void Telemetry::recordLocked(const TelemetryEvent& event, Outgoing& outgoing) {
  // Unlike the consent gate of the callers, this also requires the stored decision to be accepted.
  if (!sdk_ || preferences_.decision != ReportDecision::accepted) return;
  // Diagnostics events follow the diagnostics choice, and every other category follows the usage
  // choice.
  const bool allowed =
      event.category() == ReportCategory::diagnostics ? preferences_.choices.diagnostics : preferences_.choices.usage;
  if (!allowed) return;
  const TelemetryEvent::Payload& payload = event.payload();
  if (std::holds_alternative<TelemetryEvent::FirstConnection>(payload)) {
    // Once per installation: the flag is set before the capture, and stays set
    // even if the event is dropped later on.
    if (defaults_->bool_(firstConnectionKey)) return;
    defaults_->set(firstConnectionKey, true);
  }
  if (auto* active = std::get_if<TelemetryEvent::FeatureActive>(&payload)) {
    // A feature's active event goes out at most once per session; insert fails for a repeat.
    if (!activeFeatures_.insert(active->feature).second) return;
  }
  TelemetryEncodedEvent encoded = event.encoded();
  // Errors are compared on their encoded properties, after encoding, so the key matches what would
  // be sent.
  if (std::holds_alternative<TelemetryEvent::Error>(payload) &&
      !reportedErrors_.insert(dedupeKey(encoded.properties)).second) {
    return;
  }
  captureLocked(outgoing, std::move(encoded.name), std::move(encoded.properties));
}

}  // namespace vemora
