/*
 * Turns each reportable event into the name and flat string properties that the analytics client
 * sends, and sorts the event into a consent category. encoded visits the payload variant with one
 * lambda per alternative, and each lambda builds a fresh TelemetryEncodedEvent. Enumerated values
 * are written through rawValue. A pairing's duration is reduced to a coarse bucket, so no exact
 * time is sent.
 */
#include "Telemetry/TelemetryEvent.hpp"

#include <cmath>

namespace vemora {

namespace {

// Combines the per-alternative lambdas into one callable, and std::visit picks its overload by the
// type the payload holds.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// A deduction guide, so that Overloaded{...} takes the lambdas' types without naming them.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

std::string text(std::string_view raw) { return std::string(raw); }

}  // namespace

// The bounds are checked in ascending order, so each upper bound is exclusive: 4.999 gives "1_5s"
// and 5.0 gives "5_15s".
std::string_view durationBucket(double seconds) {
  // -0.0 compares equal to 0, so only true negatives fail here.
  if (!std::isfinite(seconds) || seconds < 0) return "unknown";
  if (seconds < 1) return "under_1s";
  if (seconds < 5) return "1_5s";
  if (seconds < 15) return "5_15s";
  if (seconds < 60) return "15_60s";
  // 60 and above, including very large finite values.
  return "over_60s";
}

ReportCategory TelemetryEvent::category() const {
  return std::holds_alternative<Error>(payload_) ? ReportCategory::diagnostics : ReportCategory::usage;
}

TelemetryEncodedEvent TelemetryEvent::encoded() const {
  // The visitor must cover every alternative of Payload, or this std::visit call does not compile.
  return std::visit(Overloaded{
                        [](const FeatureOpened& e) {
                          return TelemetryEncodedEvent{"feature_opened", {{"feature", text(rawValue(e.feature))}}};
                        },
                        [](const FeatureActive& e) {
                          return TelemetryEncodedEvent{"feature_active", {{"feature", text(rawValue(e.feature))}}};
                        },
                        [](const Onboarding& e) {
                          return TelemetryEncodedEvent{
                              "onboarding_step",
                              {{"step", text(rawValue(e.step))}, {"progress", text(rawValue(e.progress))}}};
                        },
                        [](const PairingResult& e) {
                          // peer_version is the version's value as it is held; every other
                          // property comes from rawValue or durationBucket.
                          return TelemetryEncodedEvent{"pairing_result",
                                                       {{"outcome", text(rawValue(e.outcome))},
                                                        {"error_code", text(rawValue(e.code))},
                                                        {"duration_bucket", text(durationBucket(e.seconds))},
                                                        {"peer_platform", text(rawValue(e.peer))},
                                                        {"peer_version", e.version.value}}};
                        },
                        [](const Error& e) {
                          // The failure is split into its type, code and reason, each sent as its
                          // own property.
                          return TelemetryEncodedEvent{"feature_error",
                                                       {{"feature", text(rawValue(e.feature))},
                                                        {"operation", text(rawValue(e.operation))},
                                                        {"error_type", text(rawValue(e.failure.type))},
                                                        {"error_code", text(rawValue(e.failure.code))},
                                                        {"error_reason", text(rawValue(e.failure.reason))}}};
                        },
                        [](const OnboardingCompleted&) { return TelemetryEncodedEvent{"onboarding_completed"}; },
                        [](const FirstConnection&) { return TelemetryEncodedEvent{"first_connection"}; },
                        [](const PairingAttempt&) { return TelemetryEncodedEvent{"pairing_attempt"}; },
                    },
                    payload_);
}

}  // namespace vemora
