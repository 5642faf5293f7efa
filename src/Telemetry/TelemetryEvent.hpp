#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryPlatform.hpp"
#include "Telemetry/TelemetryProperties.hpp"
#include "Telemetry/TelemetryValues.hpp"
#include "Telemetry/TelemetryVersion.hpp"

namespace vemora {

// An event as the analytics client sends it: a name and flat string properties.
struct TelemetryEncodedEvent {
  std::string name;
  TelemetryProperties properties = TelemetryProperties::object();

  friend bool operator==(const TelemetryEncodedEvent&, const TelemetryEncodedEvent&) = default;
};

// An event the host may report. Every property value it encodes is one word from
// a closed list, so nothing free-form leaves the process.
class TelemetryEvent {
 public:
  struct FeatureOpened {
    TelemetryFeature feature;
    friend bool operator==(const FeatureOpened&, const FeatureOpened&) = default;
  };
  struct FeatureActive {
    TelemetryFeature feature;
    friend bool operator==(const FeatureActive&, const FeatureActive&) = default;
  };
  struct Onboarding {
    TelemetrySetupStep step;
    TelemetryProgress progress;
    friend bool operator==(const Onboarding&, const Onboarding&) = default;
  };
  struct PairingResult {
    TelemetryOutcome outcome;
    TelemetryErrorCode code;
    double seconds;  // how long the pairing took
    TelemetryPlatform peer;
    TelemetryVersion version;
    friend bool operator==(const PairingResult&, const PairingResult&) = default;
  };
  struct Error {
    TelemetryFeature feature;
    TelemetryOperation operation;
    TelemetryFailure failure;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct OnboardingCompleted {
    friend bool operator==(const OnboardingCompleted&, const OnboardingCompleted&) = default;
  };
  struct FirstConnection {
    friend bool operator==(const FirstConnection&, const FirstConnection&) = default;
  };
  struct PairingAttempt {
    friend bool operator==(const PairingAttempt&, const PairingAttempt&) = default;
  };
  using Payload = std::variant<FeatureOpened, FeatureActive, Onboarding, PairingResult, Error, OnboardingCompleted,
                               FirstConnection, PairingAttempt>;

  static TelemetryEvent featureOpened(TelemetryFeature feature) { return TelemetryEvent(FeatureOpened{feature}); }
  static TelemetryEvent featureActive(TelemetryFeature feature) { return TelemetryEvent(FeatureActive{feature}); }
  static TelemetryEvent onboarding(TelemetrySetupStep step, TelemetryProgress progress) {
    return TelemetryEvent(Onboarding{step, progress});
  }
  static TelemetryEvent pairingResult(TelemetryOutcome outcome, TelemetryErrorCode code, double seconds,
                                      TelemetryPlatform peer, TelemetryVersion version) {
    return TelemetryEvent(PairingResult{outcome, code, seconds, peer, std::move(version)});
  }
  static TelemetryEvent error(TelemetryFeature feature, TelemetryOperation operation, TelemetryFailure failure) {
    return TelemetryEvent(Error{feature, operation, failure});
  }
  static TelemetryEvent onboardingCompleted() { return TelemetryEvent(OnboardingCompleted{}); }
  static TelemetryEvent firstConnection() { return TelemetryEvent(FirstConnection{}); }
  static TelemetryEvent pairingAttempt() { return TelemetryEvent(PairingAttempt{}); }

  const Payload& payload() const { return payload_; }

  // The consent category needed to record it: diagnostics for an error, usage
  // for every other event.
  ReportCategory category() const;

  // The name and properties to send; a fresh object on every call.
  TelemetryEncodedEvent encoded() const;

  friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;

 private:
  explicit TelemetryEvent(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

// The bucket of a duration in seconds: "under_1s", "1_5s", "5_15s", "15_60s" or
// "over_60s", each boundary in the upper bucket; "unknown" for a negative or
// non-finite value. Negative zero counts as zero.
std::string_view durationBucket(double seconds);

}  // namespace vemora
