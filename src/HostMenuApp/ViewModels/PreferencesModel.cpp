/*
 * Keeps the open-at-login switch in step with the login-item service and reports failures as
 * localized messages. The constructor applies the one-time default before the first read, so the
 * switch shows the default's result. Exceptions from the login-item service are caught, logged
 * with their text, and replaced by a fixed message. A folder reveal reports back through a
 * callback, and its result is posted to the main application before it is published.
 */
#include "HostMenuApp/ViewModels/PreferencesModel.hpp"

#include <QPointer>
#include <exception>
#include <filesystem>

#include "Base/Support/ConsoleLines.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "MainActor/MainPost.hpp"

namespace vemora {

PreferencesModel::PreferencesModel(SettingsStore& settings, std::shared_ptr<LoginItemManaging> loginItems,
                                   std::shared_ptr<FileViewer> fileViewer, QObject* parent)
    : ObservableModel(parent),
      settings_(settings),
      loginItems_(std::move(loginItems)),
      fileViewer_(std::move(fileViewer)) {
  applyOpenAtLoginDefaultIfNeeded();
  readOpenAtLogin();
}

void PreferencesModel::applyOpenAtLoginDefaultIfNeeded() {
  if (settings_.openAtLoginDefaultApplied()) return;
  // Stored before the attempt, so the default is tried on one launch only, even
  // when the attempt fails or the process dies in it.
  settings_.setOpenAtLoginDefaultApplied(true);
  // An item that is already on needs no change, so nothing is attempted.
  if (loginItems_->isEnabled()) return;
  changeLoginItem(true);
}

void PreferencesModel::setOpenAtLogin(bool wanted) {
  // True only when setEnabled threw nothing; the read that follows shows the real state either
  // way.
  const bool changed = changeLoginItem(wanted);
  readOpenAtLogin();
  if (!changed) loginItems_->openSettings();
}

bool PreferencesModel::changeLoginItem(bool enabled) {
  try {
    loginItems_->setEnabled(enabled);
  } catch (const std::exception& error) {
    printLine(LogCategory::tray, LogSeverity::error, ConsoleStream::error,
              std::string("login-item.change.failed: ") + error.what());
    publish(loginItemError_, L10n::string("login_setting_failed_body"));
    return false;
  }
  // A success clears an earlier error.
  publish(loginItemError_, std::nullopt);
  return true;
}

void PreferencesModel::openStateDirectory() {
  const std::filesystem::path folder = settings_.options().effectiveStateDirectory();
  // The QPointer turns null once the model is destroyed, so a callback that arrives after teardown
  // publishes nothing.
  fileViewer_->showItem(folder, [self = QPointer<PreferencesModel>(this), folder](bool shown) {
    // Posted to the main application, so the publish runs there whatever thread the viewer calls
    // back on.
    detail::postToMain(detail::mainApplication(), [self, folder, shown] {
      if (!self) return;
      self->publish(
          self->openStateDirectoryError_,
          shown ? std::nullopt : std::optional(L10n::format(l10n_format::openFolderFailedBody, folder.string())));
    });
  });
}

}  // namespace vemora
