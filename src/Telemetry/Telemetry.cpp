#include "Telemetry/Telemetry.hpp"

#include <algorithm>
#include <asio/post.hpp>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "Telemetry/OperatingSystemVersion.hpp"
#include "Telemetry/TelemetryBeforeSend.hpp"
#include "Telemetry/TelemetryTransport.hpp"

extern char** environ;

namespace vemora {

namespace {

bool isEqualTo(const Telemetry::Environment& environment, std::string_view name, std::string_view value) {
  auto found = environment.find(name);
  return found != environment.end() && found->second == value;
}

}  // namespace

Telemetry& Telemetry::shared() {
  static Telemetry instance(Setup{
      .defaults = UserDefaults::standard(),
      .projectToken = std::nullopt,
      .disabled = false,
      .environment = processEnvironment(),
      .companionControlled = true,
      .deployment = TelemetryDeployment::current().analytics,
      .dataFolder = defaultDataFolder(),
  });
  return instance;
}

Telemetry::Telemetry(Setup setup)
    : defaults_(setup.defaults ? std::move(setup.defaults) : UserDefaults::standard()),
      companionControlled_(setup.companionControlled),
      version_(HostConfiguration::defaultAppVersion()),
      deployment_(std::move(setup.deployment)),
      dataFolder_(std::move(setup.dataFolder)),
      sleep_(std::move(setup.sleep)) {
  Outgoing outgoing;
  withLock(mutex_, [&] {
    successfulConnections_ = std::clamp<std::int64_t>(defaults_->integer(successfulConnectionsKey), 0, 2);
    promptDismissed_ = defaults_->bool_(promptDismissedKey);
    isTestProcess_ = isTestProcess(setup.disabled, setup.environment);

    std::optional<std::string> chosen = setup.projectToken ? setup.projectToken
                                        : deployment_      ? std::optional(deployment_->projectKey)
                                                           : std::nullopt;
    if (chosen && deployment_ && TelemetryDeployment::isAcceptedProjectKey(*chosen, deployment_->projectKeyPrefix)) {
      token_ = chosen;
    }

    if (!companionControlled_) {
      std::optional<Bytes> stored = defaults_->data(preferencesKey);
      if (auto decoded = stored ? ReportPreferences::decoded(*stored) : std::nullopt) preferences_ = *decoded;
    }
    if (auto stored = defaults_->string(installationKey)) {
      if (auto parsed = UUID::parse(*stored)) analyticsID_ = parsed->uuidString();
    }
    osVersion_ = TelemetryVersion(operatingSystemVersion()).value;

    // Under the phone's control this runs at every launch: what the previous run
    // queued is gone before anything can start.
    const bool allowsAny =
        preferences_.allows(ReportCategory::usage) || preferences_.allows(ReportCategory::diagnostics);
    if (!allowsAny || defaults_->bool_(purgePendingKey)) purgeSDKStorageLocked();
    startIfAllowedLocked(outgoing);
  });
  send(std::move(outgoing));
}

Telemetry::~Telemetry() {
  withLock(mutex_, [&] { stopLocked(); });
  self_.reset();
}

Telemetry::Environment Telemetry::processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

std::filesystem::path Telemetry::defaultDataFolder() {
  return HostConfiguration::defaultStateDirectory() / "analytics";
}

bool Telemetry::isTestProcess(bool disabled, const Environment& environment) {
  if (disabled) return true;
  // The macOS preview and test-runner variables stay in the rule, in its
  // order: no Linux tool sets them, and whoever sets one only keeps analytics
  // off.
  if (isEqualTo(environment, "XCODE_RUNNING_FOR_PREVIEWS", "1")) return true;
  if (environment.contains("XCTestConfigurationFilePath")) return true;
  if (isEqualTo(environment, "UI_TEST_HOSTS", "1")) return true;
  if (std::any_of(environment.begin(), environment.end(),
                  [](const auto& variable) { return variable.first.starts_with("MARKETING_"); })) {
    return true;
  }
  return isEqualTo(environment, "WENDREL_HOST_UI_TEST_PERMISSIONS", "1");
}

ReportPreferences Telemetry::preferences() const {
  return withLock(mutex_, [&]() -> ReportPreferences { return preferences_; });
}

std::optional<std::string> Telemetry::analyticsID() const {
  return withLock(mutex_, [&]() -> std::optional<std::string> { return analyticsID_; });
}

bool Telemetry::storageBlocked() const {
  return withLock(mutex_, [&] { return storageBlocked_; });
}

bool Telemetry::configured() const {
  return withLock(mutex_, [&] { return token_.has_value(); });
}

bool Telemetry::needsDecision() const {
  return withLock(mutex_, [&] {
    if (companionControlled_ || isTestProcess_) return false;
    if (successfulConnections_ < 2 || promptDismissed_) return false;
    return preferences_.decision == ReportDecision::notDecided;
  });
}

std::optional<std::string> Telemetry::epoch() const {
  return withLock(mutex_, [&]() -> std::optional<std::string> { return epoch_; });
}

void Telemetry::dismissPrompt() {
  withLock(mutex_, [&] {
    promptDismissed_ = true;
    defaults_->set(promptDismissedKey, true);
  });
}

void Telemetry::submit(ReportChoices choices) {
  Outgoing outgoing;
  withLock(mutex_, [&] {
    if (companionControlled_) return;
    // A first answer is applied even when it equals the default choices.
    if (preferences_.decision != ReportDecision::notDecided && choices == preferences_.choices) return;
    applyLocked(choices, outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::change(ReportChoices choices) {
  Outgoing outgoing;
  withLock(mutex_, [&] {
    if (companionControlled_ || choices == preferences_.choices) return;
    applyLocked(choices, outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) {
  if (!companionControlled_ || !isCurrent) return;
  // Numbered before its check is asked: a consent whose check answers after a
  // newer consent was taken is outdated, and never replaces the newer one.
  const std::uint64_t order = ++companionConsentsOffered_;
  // The check is the caller's and may take the caller's own locks, which its
  // callers hold while calling in here: it is asked without this controller's.
  if (!isCurrent()) return;
  Outgoing outgoing;
  withLock(mutex_, [&] {
    if (order < companionConsentTaken_) return;
    companionConsentTaken_ = order;
    consentIsCurrent_ = std::move(isCurrent);
    applyLocked(choices, outgoing);
  });
  send(std::move(outgoing));
}

void Telemetry::stop() {
  withLock(mutex_, [&] { stopLocked(); });
}

void Telemetry::cancelRevokedRequests() { TelemetryTransport::cancelRevokedRequests(); }

void Telemetry::withConsentAnswer(const std::function<void(bool consentIsCurrent)>& act) const {
  for (;;) {
    auto [check, taken] = withLock(mutex_, [&] { return std::pair(consentIsCurrent_, companionConsentTaken_); });
    const bool current = check();
    const bool acted = withLock(mutex_, [&] {
      if (taken != companionConsentTaken_) return false;
      act(current);
      return true;
    });
    if (acted) return;
  }
}

void Telemetry::send(Outgoing outgoing) {
  if (!outgoing.client) return;
  for (Outgoing::Capture& capture : outgoing.captures) {
    outgoing.client->capture(std::move(capture.event), std::move(capture.properties), capture.timestamp);
  }
  if (outgoing.flush) outgoing.client->flush();
  // A client stopped meanwhile may be left to this call: it goes on the
  // controller's own thread, as every stopped client does.
  asio::post(thread_.executor(), [client = std::move(outgoing.client)] {});
}

void Telemetry::captureLocked(Outgoing& outgoing, std::string event, TelemetryProperties properties,
                              std::optional<std::chrono::system_clock::time_point> timestamp) {
  if (!sdk_) return;
  outgoing.client = sdk_;
  outgoing.captures.push_back({std::move(event), std::move(properties), timestamp});
}

void Telemetry::applyLocked(ReportChoices choices, Outgoing& outgoing) {
  stopLocked();
  defaults_->set(purgePendingKey, true);
  preferences_ = preferences_.applying(choices, std::chrono::system_clock::now());
  if (!companionControlled_) defaults_->set(preferencesKey, preferences_.encoded());
  purgeSDKStorageLocked();
  startIfAllowedLocked(outgoing);
}

void Telemetry::startIfAllowedLocked(Outgoing& outgoing) {
  if (isTestProcess_ || storageBlocked_) return;
  if (!preferences_.allows(ReportCategory::usage) && !preferences_.allows(ReportCategory::diagnostics)) return;
  if (!token_) return;
  try {
    startLocked(outgoing);
  } catch (const std::exception&) {
    // No random source or no thread for the client: analytics stays off.
    stopLocked();
  }
}

void Telemetry::startLocked(Outgoing& outgoing) {
  std::optional<UUID> installation = analyticsID_ ? UUID::parse(*analyticsID_) : std::nullopt;
  if (!installation) installation = UUID::random();
  analyticsID_ = installation->uuidString();
  defaults_->set(installationKey, *analyticsID_);

  epoch_ = UUID::random().uuidString();
  TelemetryTransport::openEpoch(*epoch_, consentIsCurrent_);

  TelemetryBeforeSend hook{
      .consentIsCurrent = consentIsCurrent_,
      .companionControlled = companionControlled_,
      .preferences = preferences_,
      .fixedProperties = fixedProperties(),
      .installationID = *analyticsID_,
      .recapture =
          [self = std::weak_ptr(self_), home = thread_.executor(), check = consentIsCurrent_, epoch = *epoch_](
              TelemetryProperties sanitized, std::chrono::system_clock::time_point occurredAt) {
            asio::post(home, [self, check, epoch, sanitized = std::move(sanitized), occurredAt]() mutable {
              if (auto alive = self.lock()) (*alive)->recapture(std::move(sanitized), occurredAt, check, epoch);
            });
          },
  };
  AnalyticsClient::Configuration configuration{
      .projectToken = *token_,
      .endpoint = deployment_->endpoint,
      .ingestionHost = deployment_->ingestionHost,
      .transport = {.certificateAuthorities = deployment_->certificateAuthorities},
      .sleep = sleep_,
      .anonymousID = *analyticsID_,
      .extraHeaders = {{std::string(TelemetryTransport::epochHeader), *epoch_}},
      .storageFolder = dataFolder_ / *token_,
      .beforeSend = std::move(hook),
  };
  sdk_ = std::make_shared<AnalyticsClient>(std::move(configuration));
  beginSessionLocked(outgoing);

  auto tick = [this](TaskHandle task) -> asio::awaitable<void> {
    for (;;) {
      const bool slept = co_await sleep_(flushInterval, task);
      if (!slept) co_return;
      flush();
    }
  };
  timer_ = spawnTask(thread_.executor(), std::move(tick));
}

void Telemetry::stopLocked() {
  if (epoch_) {
    TelemetryTransport::disable(*epoch_);
    epoch_.reset();
  }
  timer_.cancel();
  aggregate_.clear();
  activeFeatures_.clear();
  reportedErrors_.clear();
  if (sdk_) {
    sdk_->close();
    // Cutting off an upload in flight waits for the transfer to notice: on the
    // controller's own thread, so that no caller waits for the network.
    asio::post(thread_.executor(), [closed = std::move(sdk_)] {});
  }
}

void Telemetry::purgeSDKStorageLocked() {
  if (!token_) return;
  // Only from a folder of ours that no one else can change, entry by entry
  // through its descriptor: a link another user put on the way or inside
  // leads nowhere, and one of their folders is not emptied.
  try {
    if (std::optional<FileDescriptor> folder = PrivateFolder::openIfPresent(dataFolder_, "analytics folder")) {
      PrivateFolder::removeFolderIn(folder->get(), dataFolder_ / *token_);
    }
  } catch (const std::filesystem::filesystem_error& error) {
    const bool refused = dynamic_cast<const PrivateFileError*>(&error) != nullptr;
    // Once until a purge succeeds: a consent taken later tries again.
    if (!storageBlocked_) {
      // A refusal may end in a sentence of its own ("Run chmod go-w ~.").
      const std::string why = refused ? std::string(error.what())
                                      : "the stored analytics in " + lineSafe((dataFolder_ / *token_).string()) +
                                            " cannot be removed: " + error.code().message();
      printLine(LogCategory::telemetry, LogSeverity::warning, ConsoleStream::error,
                "Analytics stay off: " + why + (why.ends_with('.') ? "" : "."));
    }
    storageBlocked_ = true;
    return;
  }
  // The client keeps no crash report of its own, so its folder is all there is.
  defaults_->set(purgePendingKey, false);
  storageBlocked_ = false;
}

TelemetryProperties Telemetry::fixedProperties() const {
  return {
      {"build_channel", "release"},           {"platform", rawValue(platform_)},
      {"app_version", version_.value},        {"os_version", osVersion_},
      {"$lib", AnalyticsClient::libraryName}, {"$lib_version", AnalyticsClient::libraryVersion},
      {"$process_person_profile", false},     {"$geoip_disable", true},
  };
}

void Telemetry::recapture(TelemetryProperties sanitized, std::chrono::system_clock::time_point occurredAt,
                          const std::function<bool()>& capturedCheck, const std::string& capturedEpoch) {
  // A stop or a restart since the crash drops the report. The check is the
  // phone's, asked without the lock; a consent taken since opened a new epoch.
  if (!capturedCheck()) return;
  Outgoing outgoing;
  withLock(mutex_, [&] {
    if (epoch_ != capturedEpoch || !preferences_.allows(ReportCategory::diagnostics)) return;
    sanitized[std::string(TelemetryBeforeSend::sanitizedMark)] = true;
    captureLocked(outgoing, std::string(TelemetryBeforeSend::exceptionEvent), std::move(sanitized), occurredAt);
  });
  send(std::move(outgoing));
}

}  // namespace vemora
