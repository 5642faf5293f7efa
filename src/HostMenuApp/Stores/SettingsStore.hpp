#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "HostMenuApp/Support/AppRuntimeOptions.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace vemora {

// The user's settings, each written through to its user-defaults domain on every
// assignment (an equal value too), and the host configuration built from them and
// the launch options. Used on the GUI thread only. Outside changes to the domain
// after creation are not read back: the store's values win for the running process.
class SettingsStore : public QObject {
  Q_OBJECT

 public:
  // The stored keys.
  static constexpr std::string_view hasCompletedOnboardingKey = "hasCompletedOnboarding";
  static constexpr std::string_view hostNameKey = "hostName";
  static constexpr std::string_view enableMdnsKey = "enableMdns";
  static constexpr std::string_view lowLatencyMouseEnabledKey = "lowLatencyMouseEnabled";
  static constexpr std::string_view localNetworkPromptCompletedKey = "localNetworkPromptCompleted";
  static constexpr std::string_view openAtLoginDefaultAppliedKey = "openAtLoginDefaultApplied";
  // Read, never written: the first from the store's domain, the second from the
  // standard domain.
  static constexpr std::string_view dryRunInputKey = "dryRunInput";
  static constexpr std::string_view uiTestPermissionsKey = "uiTestPermissions";

  static constexpr std::chrono::duration<double> pairingWindowSeconds = std::chrono::minutes(5);
  static constexpr std::string_view fallbackAdvertiseAddress = "127.0.0.1";

  // Reads the six settings from `defaults`; writes nothing. `options` and
  // `standardDefaults` are where the launch options and the standard domain are
  // read from.
  explicit SettingsStore(std::shared_ptr<UserDefaults> defaults,
                         AppRuntimeOptions options = AppRuntimeOptions::process(),
                         std::shared_ptr<UserDefaults> standardDefaults = UserDefaults::standard(),
                         QObject* parent = nullptr);

  // The domain of the application's one store: the suite named by the suite
  // option in `folder`, or the standard domain there when the option is absent or
  // the name is refused.
  static std::shared_ptr<UserDefaults> defaultDefaults(
      const AppRuntimeOptions& options = AppRuntimeOptions::process(),
      const std::filesystem::path& folder = UserDefaults::defaultFolder());

  bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
  void setHasCompletedOnboarding(bool value);
  // Exactly as typed, possibly blank.
  const std::string& hostName() const { return hostName_; }
  void setHostName(std::string value);
  // Automatic discovery.
  bool enableMdns() const { return enableMdns_; }
  void setEnableMdns(bool value);
  // Faster response: pointer smoothing is on exactly when this is off.
  bool lowLatencyMouseEnabled() const { return lowLatencyMouseEnabled_; }
  void setLowLatencyMouseEnabled(bool value);
  bool localNetworkPromptCompleted() const { return localNetworkPromptCompleted_; }
  void setLocalNetworkPromptCompleted(bool value);
  bool openAtLoginDefaultApplied() const { return openAtLoginDefaultApplied_; }
  void setOpenAtLoginDefaultApplied(bool value);

  const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
  const AppRuntimeOptions& options() const { return options_; }

  // The dry-run option, else "dryRunInput" in the store's own domain.
  bool isDryRun() const;
  // The interface-test permissions option, else "uiTestPermissions" in the
  // standard domain (not the store's).
  bool usesUITestPermissions() const;

  // A fresh configuration from the current settings, launch options and network
  // interfaces; the ports and the pairing window are fixed.
  HostConfiguration makeHostConfiguration() const;

 Q_SIGNALS:
  // Before every assignment to a setting takes effect.
  void objectWillChange();
  // After every assignment, once the setting holds the new value.
  void objectDidChange();
  // Every assignment to the host name, with the value assigned.
  void hostNameAssigned(const std::string& value);

 private:
  // The host name the host advertises: hostName trimmed and cut to the host
  // name's bound, or the default host name when nothing is left.
  std::string normalizedHostName() const;
  void assign(bool& field, bool value, std::string_view key);
  void writeThrough(std::string_view key, UserDefaultsValue value);

  const std::shared_ptr<UserDefaults> defaults_;
  const std::shared_ptr<UserDefaults> standardDefaults_;
  const AppRuntimeOptions options_;
  bool hasCompletedOnboarding_;
  std::string hostName_;
  bool enableMdns_;
  bool lowLatencyMouseEnabled_;
  bool localNetworkPromptCompleted_;
  bool openAtLoginDefaultApplied_;
  // Whether the settings not being saved was said since the last save that
  // worked: once is enough for a file that is never written in this run.
  bool unsavedSaid_ = false;
};

}  // namespace vemora
