#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Telemetry/AnalyticsClient.hpp"
#include "Telemetry/ReportChoices.hpp"
#include "Telemetry/ReportPreferences.hpp"
#include "Telemetry/TelemetryDeployment.hpp"
#include "Telemetry/TelemetryEvent.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryPlatform.hpp"
#include "Telemetry/TelemetryValues.hpp"
#include "Telemetry/TelemetryVersion.hpp"
#include "Telemetry/UUID.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace vemora {

// The platform the host's events name. The host is not a Mac, and the closed
// list of platforms has no case for Linux, so it reports "unknown".
inline constexpr TelemetryPlatform hostTelemetryPlatform = TelemetryPlatform::unknown;

// The one controller of usage and diagnostic reporting: it holds the consent,
// decides whether analytics runs, starts and stops the analytics client under a
// fresh consent epoch of the upload gate, filters every event in the client's
// before-send hook, deletes the client's stored data when consent changes, and
// records events and operation counters.
//
// Under the phone's control (the companion-controlled mode, the host's) consent
// comes only from the phone, is never stored, and no crash report is ever sent.
// Without a valid project key, or in a test process, analytics never starts:
// nothing is queued, stored or sent.
//
// Safe to call from any thread and every call returns soon: operations take one
// lock in turn. The consent check is the phone's and may take the caller's own
// locks, or call back into the controller, so it is never asked with that lock
// held: a phone's new consent is asked before the lock is taken; the recording
// calls read the check in force under the lock, ask it without, and act under
// the lock again only if no other consent was taken meanwhile (else they ask the
// newer one); and events reach the analytics client, whose hook asks the check
// too, after the lock is released.
class Telemetry {
 public:
  // Issued when a reported operation begins; its outcome counts only while the
  // consent revision it carries is still the current one.
  struct Ticket {
    UUID revision;
    std::chrono::system_clock::time_point started;

    friend bool operator==(const Ticket&, const Ticket&) = default;
  };

  using Environment = std::map<std::string, std::string, std::less<>>;

  struct Setup {
    // The standard domain when absent.
    std::shared_ptr<UserDefaults> defaults{};
    // The deployment's project key when absent. A token of the wrong form turns
    // analytics off; it never falls back to the deployment's key.
    std::optional<std::string> projectToken{};
    bool disabled = false;
    Environment environment{};
    bool companionControlled = true;
    // Without it analytics stays off.
    std::optional<TelemetryDeployment::Analytics> deployment{};
    // The analytics client keeps its queue in a folder named after the project
    // key inside this one.
    std::filesystem::path dataFolder{};
    // How the flush timer and the analytics client's waits sleep.
    SleepFunction sleep = sleepFor;
  };

  static constexpr std::string_view preferencesKey = "vemora.telemetry.preferences.v1";
  static constexpr std::string_view installationKey = "vemora.telemetry.installation.v1";
  static constexpr std::string_view successfulConnectionsKey = "vemora.telemetry.successfulConnections";
  static constexpr std::string_view promptDismissedKey = "vemora.telemetry.promptDismissed";
  static constexpr std::string_view purgePendingKey = "vemora.telemetry.purgePending";
  static constexpr std::string_view firstConnectionKey = "vemora.telemetry.firstConnection";

  static constexpr std::chrono::seconds flushInterval{120};
  static constexpr std::int64_t counterLimit = 10000;

  // The process's controller, made on first use under the phone's control, with
  // the standard domain, the deployment's key and the process environment.
  static Telemetry& shared();

  // Sets up: reads the stored values, decides whether this is a test process,
  // accepts the token, deletes the stored data of the client where consent
  // requires it, and starts analytics if the consent allows it.
  explicit Telemetry(Setup setup);
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  static Environment processEnvironment();
  // "analytics" in the host's default state directory.
  static std::filesystem::path defaultDataFolder();
  // Whether the process is run by a test or preview tool, or under the UI-test
  // permissions option; analytics never starts in one.
  static bool isTestProcess(bool disabled, const Environment& environment);

  ReportPreferences preferences() const;
  // The installation id in upper-case UUID form, once one is known.
  std::optional<std::string> analyticsID() const;
  // A purge of stored analytics data failed; analytics does not start until one succeeds.
  bool storageBlocked() const;
  // A project token was accepted.
  bool configured() const;
  // Whether a consent prompt should be shown: never under the phone's control.
  bool needsDecision() const;
  // The open consent epoch while analytics runs.
  std::optional<std::string> epoch() const;

  void dismissPrompt();
  // The user's first answer and later changes; ignored under the phone's control.
  void submit(ReportChoices choices);
  void change(ReportChoices choices);
  // The phone's consent: taken only under the phone's control and only while
  // `isCurrent` (callable from any thread) answers true, which then becomes the
  // controller's consent check. Always applied, even when the choices are the
  // same: the old epoch closes and a new one opens.
  void applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent);
  // Stops analytics: the epoch closes, its uploads are cut off, the counters are
  // dropped without a flush and the client closes.
  void stop();

  // Records one event if consent, the running client and the event's category
  // allow it.
  void record(const TelemetryEvent& event);
  // The same, only while `ticket` carries the current revision.
  void record(const TelemetryEvent& event, const std::optional<Ticket>& ticket);
  std::optional<Ticket> ticket(ReportCategory category) const;
  bool isCurrent(const std::optional<Ticket>& ticket) const;
  // Counts one finished operation under diagnostics consent; a failure also
  // records its error event. Callers check the operation's ticket first.
  void operation(TelemetryFeature feature, TelemetryOperation operation, std::optional<TelemetryFailure> failure);
  // Sends the counters as summaries under diagnostics consent and asks the
  // client to upload; every 120 seconds while analytics runs.
  void flush();
  void pairingFinished(const std::optional<Ticket>& ticket, TelemetryOutcome outcome, TelemetryErrorCode code,
                       TelemetryPlatform peer, TelemetryVersion version);
  void connectionSucceeded(const std::optional<Ticket>& ticket);

  // Closes every consent epoch whose consent is no longer current, cutting off
  // its uploads. Any thread.
  static void cancelRevokedRequests();

 private:
  // What one call hands the analytics client once the lock is released: the
  // client's hook asks the consent check as each event is captured.
  struct Outgoing {
    struct Capture {
      std::string event;
      TelemetryProperties properties;
      std::optional<std::chrono::system_clock::time_point> timestamp;
    };
    std::shared_ptr<AnalyticsClient> client;
    std::vector<Capture> captures;
    bool flush = false;
  };

  // Asks the consent check in force without the lock, then runs `act` with its
  // answer under the lock, provided that consent is still the one in force; when
  // another was taken meanwhile, that one is asked in turn. `act` runs once.
  void withConsentAnswer(const std::function<void(bool consentIsCurrent)>& act) const;
  // Captures, then flushes; outside the lock.
  void send(Outgoing outgoing);

  // With mutex_ held.
  void applyLocked(ReportChoices choices, Outgoing& outgoing);
  // Every caller holds a consent found current: the controller's own, which
  // always is, or a phone's that applyCompanionConsent has just asked.
  void startIfAllowedLocked(Outgoing& outgoing);
  void startLocked(Outgoing& outgoing);
  void stopLocked();
  void purgeSDKStorageLocked();
  // Under a consent found current.
  void recordLocked(const TelemetryEvent& event, Outgoing& outgoing);
  // Starts a reporting session: feature-active events may be sent again, and
  // the session event goes out.
  void beginSessionLocked(Outgoing& outgoing);
  void captureLocked(Outgoing& outgoing, std::string event, TelemetryProperties properties,
                     std::optional<std::chrono::system_clock::time_point> timestamp = std::nullopt);
  TelemetryProperties fixedProperties() const;
  void recapture(TelemetryProperties sanitized, std::chrono::system_clock::time_point occurredAt,
                 const std::function<bool()>& capturedCheck, const std::string& capturedEpoch);

  mutable std::mutex mutex_;

  ReportPreferences preferences_;
  std::optional<std::string> analyticsID_;
  bool storageBlocked_ = false;
  std::int64_t successfulConnections_ = 0;
  bool promptDismissed_ = false;
  const std::shared_ptr<UserDefaults> defaults_;
  std::optional<std::string> token_;
  bool isTestProcess_ = false;
  const bool companionControlled_;
  std::function<bool()> consentIsCurrent_ = [] { return true; };
  // The phone's consents in the order they were offered, and the latest taken:
  // the number of the consent in force, which a check's answer is matched against.
  std::atomic<std::uint64_t> companionConsentsOffered_{0};
  std::uint64_t companionConsentTaken_ = 0;
  // Shared with the calls capturing on it outside the lock.
  std::shared_ptr<AnalyticsClient> sdk_;
  std::optional<std::string> epoch_;
  std::set<std::string> reportedErrors_;
  std::set<TelemetryFeature> activeFeatures_;
  std::map<TelemetryFeature, std::map<std::string, std::int64_t>> aggregate_;
  TaskHandle timer_;
  const TelemetryPlatform platform_ = hostTelemetryPlatform;
  TelemetryVersion version_;
  std::string osVersion_;
  const std::optional<TelemetryDeployment::Analytics> deployment_;
  const std::filesystem::path dataFolder_;
  const SleepFunction sleep_;

  // What a re-capture scheduled by the hook checks to know the controller still exists.
  std::shared_ptr<Telemetry*> self_ = std::make_shared<Telemetry*>(this);
  // The flush timer and the re-captures run here. Last, so that it stops first.
  PlatformThread thread_{"vemora-report"};
};

}  // namespace vemora
