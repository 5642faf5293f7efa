#include "HostMenuApp/Stores/SettingsStore.hpp"

#include <QString>
#include <utility>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/Utf8Prefix.hpp"
#include "MacHostCore/Discovery/NetworkInterface.hpp"

namespace vemora {
namespace {

// A switch that is on unless explicitly stored off: any stored value that is not
// a Boolean, like none at all, leaves it on.
bool onUnlessStoredFalse(const UserDefaults& defaults, std::string_view key) {
  std::optional<UserDefaultsValue> stored = defaults.object(key);
  if (stored && std::holds_alternative<bool>(*stored)) return std::get<bool>(*stored);
  return true;
}

// Both ends trimmed of white space and line breaks (ASCII and the Unicode ones
// a text field lets through, such as no-break spaces and line separators).
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> defaults, AppRuntimeOptions options,
                             std::shared_ptr<UserDefaults> standardDefaults, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      standardDefaults_(std::move(standardDefaults)),
      options_(std::move(options)),
      hasCompletedOnboarding_(defaults_->bool_(hasCompletedOnboardingKey)),
      hostName_(defaults_->string(hostNameKey).value_or(HostConfiguration::defaultHostName())),
      enableMdns_(onUnlessStoredFalse(*defaults_, enableMdnsKey)),
      lowLatencyMouseEnabled_(onUnlessStoredFalse(*defaults_, lowLatencyMouseEnabledKey)),
      localNetworkPromptCompleted_(defaults_->bool_(localNetworkPromptCompletedKey)),
      openAtLoginDefaultApplied_(defaults_->bool_(openAtLoginDefaultAppliedKey)) {}

std::shared_ptr<UserDefaults> SettingsStore::defaultDefaults(const AppRuntimeOptions& options,
                                                             const std::filesystem::path& folder) {
  std::optional<std::string> suite = options.value(launch_option::userDefaultsSuite);
  return UserDefaults::open(folder, suite ? std::optional<std::string_view>(*suite) : std::nullopt);
}

void SettingsStore::setHasCompletedOnboarding(bool value) {
  assign(hasCompletedOnboarding_, value, hasCompletedOnboardingKey);
}
void SettingsStore::setEnableMdns(bool value) { assign(enableMdns_, value, enableMdnsKey); }
void SettingsStore::setLowLatencyMouseEnabled(bool value) {
  assign(lowLatencyMouseEnabled_, value, lowLatencyMouseEnabledKey);
}
void SettingsStore::setLocalNetworkPromptCompleted(bool value) {
  assign(localNetworkPromptCompleted_, value, localNetworkPromptCompletedKey);
}
void SettingsStore::setOpenAtLoginDefaultApplied(bool value) {
  assign(openAtLoginDefaultApplied_, value, openAtLoginDefaultAppliedKey);
}

void SettingsStore::setHostName(std::string value) {
  // Text typed into a field is always valid UTF-8; anything else has no stored
  // form, so bad sequences become U+FFFD here, in memory and in the domain alike.
  value = QString::fromStdString(value).toStdString();
  Q_EMIT objectWillChange();
  hostName_ = value;
  writeThrough(hostNameKey, hostName_);
  Q_EMIT objectDidChange();
  Q_EMIT hostNameAssigned(hostName_);
}

void SettingsStore::assign(bool& field, bool value, std::string_view key) {
  Q_EMIT objectWillChange();
  field = value;
  writeThrough(key, field);
  Q_EMIT objectDidChange();
}

void SettingsStore::writeThrough(std::string_view key, UserDefaultsValue value) {
  // The domain keeps the value in memory and carries it along with its next
  // successful write; the user only needs to know, once, that the settings are
  // not on disk yet.
  if (defaults_->set(key, std::move(value))) {
    unsavedSaid_ = false;
  } else if (!std::exchange(unsavedSaid_, true)) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error,
              "The setting " + std::string(key) + " could not be saved to " + lineSafe(defaults_->file().string()) +
                  "; the settings changed now hold for this run.");
  }
}

bool SettingsStore::isDryRun() const {
  return options_.flag(launch_option::dryRun) || defaults_->bool_(dryRunInputKey);
}

bool SettingsStore::usesUITestPermissions() const {
  return options_.flag(launch_option::uiTestPermissions) || standardDefaults_->bool_(uiTestPermissionsKey);
}

std::string SettingsStore::normalizedHostName() const {
  std::string name = trimmed(hostName_);
  if (name.empty()) return HostConfiguration::defaultHostName();
  return std::string(utf8Prefix(name, HostConfiguration::maximumHostNameBytes));
}

HostConfiguration SettingsStore::makeHostConfiguration() const {
  HostConfiguration configuration;
  configuration.stateDirectory = options_.effectiveStateDirectory();
  configuration.tcpPort = HostConfiguration::defaultTcpPort;
  configuration.udpPort = HostConfiguration::defaultUdpPort;
  configuration.hostName = normalizedHostName();
  configuration.advertiseAddress =
      NetworkInterface::primaryIPv4Address().value_or(std::string(fallbackAdvertiseAddress));
  configuration.enableMdns = enableMdns_;
  configuration.pairingWindowSeconds = pairingWindowSeconds;
  configuration.dryRunInput = isDryRun();
  configuration.recordEventsPath = options_.recordEventsPath();
  return configuration;
}

}  // namespace vemora
