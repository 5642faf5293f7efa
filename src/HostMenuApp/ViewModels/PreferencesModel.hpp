#pragma once

#include <memory>
#include <optional>
#include <string>

#include "HostMenuApp/Models/PreferencesTab.hpp"
#include "HostMenuApp/Services/FileViewer.hpp"
#include "HostMenuApp/Services/LoginItemManaging.hpp"
#include "HostMenuApp/Support/ObservableModel.hpp"

namespace vemora {

class SettingsStore;

// The settings window's state that is not a stored setting: the selected tab,
// whether the application opens at login, and the last login-item error. On the
// first run it turns opening at login on, once. Used on the GUI thread.
class PreferencesModel : public ObservableModel {
  Q_OBJECT

 public:
  // Applies the first-run default, then reads the login item. `settings` must
  // outlive the model.
  PreferencesModel(SettingsStore& settings, std::shared_ptr<LoginItemManaging> loginItems,
                   std::shared_ptr<FileViewer> fileViewer, QObject* parent = nullptr);

  PreferencesTab selectedTab() const { return selectedTab_; }
  void setSelectedTab(PreferencesTab tab) { publish(selectedTab_, tab); }
  bool isOpenAtLogin() const { return isOpenAtLogin_; }
  // Reads the login item again: a change made outside the application shows up
  // here.
  void readOpenAtLogin() { publish(isOpenAtLogin_, loginItems_->isEnabled()); }
  const std::optional<std::string>& loginItemError() const { return loginItemError_; }

  // The open-at-login switch. The switch then shows what the login item reports,
  // whether the change worked or not; a failure also shows where login items
  // are managed.
  void setOpenAtLogin(bool wanted);

  // Shows the host's state directory in the file manager, without creating it.
  // When nothing could show it, says so, with where the folder is.
  void openStateDirectory();
  const std::optional<std::string>& openStateDirectoryError() const { return openStateDirectoryError_; }

 private:
  void applyOpenAtLoginDefaultIfNeeded();
  // Tries the change; the failure's own text is not shown.
  bool changeLoginItem(bool enabled);

  PreferencesTab selectedTab_ = PreferencesTab::general;
  bool isOpenAtLogin_ = false;
  std::optional<std::string> loginItemError_;
  // Until the folder is shown.
  std::optional<std::string> openStateDirectoryError_;
  SettingsStore& settings_;
  std::shared_ptr<LoginItemManaging> loginItems_;
  std::shared_ptr<FileViewer> fileViewer_;
};

}  // namespace vemora
