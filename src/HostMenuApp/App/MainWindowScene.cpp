#include "HostMenuApp/App/MainWindowScene.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>

#include "HostMenuApp/App/MainWindowIdentifierView.hpp"
#include "HostMenuApp/App/OnboardingWindowChrome.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/RootView.hpp"

namespace vemora {

namespace {
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }
}  // namespace

MainWindowScene::MainWindowScene(AppModel& appModel, TelemetryReporting& telemetry, QAction& quit,
                                 std::function<void()> showSettings, std::function<bool()> mayHide, QWidget* parent)
    : QMainWindow(parent), appModel_(appModel), quit_(quit), mayHide_(std::move(mayHide)) {
  setWindowTitle(text("app_name"));
  rootView_ = new RootView(appModel_, telemetry, this);
  rootView_->setMinimumContentSize({minimumContentWidth, minimumContentHeight});
  setCentralWidget(rootView_);
  identifier_ = new MainWindowIdentifierHostingView(this);
  buildMenus(quit, std::move(showSettings));
  connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
  redraw();
}

bool MainWindowScene::showsOnboarding() const {
  return !appModel_.settings().options().flag(launch_option::skipOnboarding) &&
         !appModel_.settings().hasCompletedOnboarding();
}

void MainWindowScene::buildMenus(QAction& quit, std::function<void()> showSettings) {
  QMenu* application = menuBar()->addMenu(text("app_name"));
  // This build has no updater of its own: the desktop's package manager updates
  // the program, so the command is shown but never enabled.
  checkForUpdates_ = application->addAction(text("check_for_updates_action"));
  checkForUpdates_->setEnabled(false);
  application->addSeparator();
  settings_ = application->addAction(text("common_settings_ellipsis"), this, std::move(showSettings));
  settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  application->addSeparator();
  application->addAction(&quit);
  // Ctrl+Q also while the menu bar is hidden.
  addAction(&quit);

  QMenu* device = menuBar()->addMenu(text("device_menu_title"));
  removePairedDevice_ = device->addAction(text("remove_paired_device_action"), this, [this] {
    appModel_.devices().requestPreferredDeviceDeletion(appModel_.host().trustedDevices());
  });
  removePairedDevice_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
  removePairedDevice_->setShortcutContext(Qt::WindowShortcut);
}

void MainWindowScene::redraw() {
  const bool onboarding = showsOnboarding();
  identifier_->setShowsOnboarding(onboarding);
  // The onboarding screens fill the window, as they would without a menu bar.
  menuBar()->setVisible(!onboarding);
  removePairedDevice_->setEnabled(
      appModel_.devices().canRequestPreferredDeviceDeletion(appModel_.host().trustedDevices()));
}

void MainWindowScene::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A restore from the taskbar, or the window shown again after its frame
  // changed, is no new appearance of its content.
  if (event->spontaneous() || OnboardingWindowChrome::isReshowing()) return;
  Q_EMIT contentShown();
}

void MainWindowScene::closeEvent(QCloseEvent* event) {
  if (mayHide_()) {
    event->accept();
    return;
  }
  // The window stays until the quit has said goodbye to the phone and ends the
  // application.
  event->ignore();
  quit_.trigger();
}

}  // namespace vemora
