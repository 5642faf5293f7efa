/*
 * Builds and runs the tray application. It makes the root model, keeps the QApplication alive when
 * its windows close, and creates the quit action and the tray icon and menu. The main and settings
 * windows are made lazily on first use. Every Quit event sent to the application passes through
 * eventFilter. It goes through only when the delegate answers terminateNow or the flag
 * terminationConfirmed_ is already set. Otherwise it is swallowed, and
 * replyToApplicationShouldTerminate later sets the flag and calls quit() again, which then passes.
 * finishTermination repeats that exchange when the loop ended some other way.
 */
#include "HostMenuApp/App/VemoraHostMenuApp.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "Base/Support/ConsoleLines.hpp"
#include "HostMenuApp/App/MainWindowPresenter.hpp"
#include "HostMenuApp/App/MainWindowScene.hpp"
#include "HostMenuApp/App/PreferencesPresenter.hpp"
#include "HostMenuApp/App/SettingsScene.hpp"
#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"
#include "HostMenuApp/Support/AppImages.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/ViewModels/HostLifecycleModel.hpp"
#include "HostMenuApp/Views/MenuBarCommandsView.hpp"

namespace vemora {

namespace {
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }
}  // namespace

std::unique_ptr<AppModel> VemoraHostMenuApp::makeAppModel(std::shared_ptr<HostControlling> host,
                                                          std::shared_ptr<TelemetryReporting> telemetry) {
  auto settings = std::make_shared<SettingsStore>(SettingsStore::defaultDefaults());
  return std::make_unique<AppModel>(std::move(settings), nullptr, nullptr, std::make_shared<MainAppLoginItemService>(),
                                    std::move(host), HostLifecycleModel::defaultHostConfigurationDebounce,
                                    std::move(telemetry));
}

VemoraHostMenuApp::VemoraHostMenuApp(std::unique_ptr<AppModel> appModel, std::shared_ptr<TelemetryReporting> telemetry,
                                     QObject* parent)
    : TerminatingApplication(parent), appModel_(std::move(appModel)), telemetry_(std::move(telemetry)) {
  // qobject_cast gives null when the instance is only a QCoreApplication, so a QApplication must
  // exist before this object is made.
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The tray keeps the application; closing its windows does not end it.
  application->setQuitOnLastWindowClosed(false);
  // Filtering the application object itself is what lets eventFilter intercept the Quit event
  // before the loop ends.
  application->installEventFilter(this);
  connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) delegate_.applicationDidBecomeActive();
  });
  // The session is ending: the host says goodbye before the session takes the
  // application down.
  connect(application, &QGuiApplication::commitDataRequest, this, [](QSessionManager&) { QCoreApplication::quit(); });

  quit_ = new QAction(text("quit_vemora_action"), this);
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  // It only asks to quit; the filter decides whether the loop actually ends now or after the host
  // stops.
  connect(quit_, &QAction::triggered, this, [] { QCoreApplication::quit(); });

  trayMenu_ = std::make_unique<MenuBarCommandsView>([this] { showPairingCode(); }, [this] { showPairedDevices(); },
                                                    [] { PreferencesPresenter::present(); });
  trayIcon_ = std::make_unique<QSystemTrayIcon>(AppImages::menuBar());
  trayIcon_->setToolTip(text("app_name"));
  trayIcon_->setContextMenu(trayMenu_.get());
  // A left click opens the menu as well, as a menu-bar item does.
  connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
  });
  connect(appModel_.get(), &AppModel::objectDidChange, this, [this] {
    trayMenu_->setCanShowPairingCode(appModel_->pairingReadiness().state == PairingReadiness::State::ready);
  });
  // Set once here as well, since objectDidChange reports only later changes.
  trayMenu_->setCanShowPairingCode(appModel_->pairingReadiness().state == PairingReadiness::State::ready);
}

VemoraHostMenuApp::~VemoraHostMenuApp() {
  // Removed first, so events delivered while the members are destroyed no longer reach
  // eventFilter.
  QCoreApplication::instance()->removeEventFilter(this);
  trayIcon_->hide();
}

void VemoraHostMenuApp::launch() {
  openMainWindow();
  trayIcon_->show();
  // The window stays open either way; without a tray, mainWindowMayHide lets a close hide it only
  // once termination is confirmed.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error,
              "vemora-host: the desktop has no system tray; the main window stays open, and closing it quits as Quit "
              "(Ctrl+Q) does.");
  }
}

void VemoraHostMenuApp::openMainWindow() {
  // Made once and kept afterwards, so later calls only show the same window with its state.
  if (!mainWindow_) {
    mainWindow_ = std::make_unique<MainWindowScene>(
        *appModel_, *telemetry_, *quit_, [this] { showSettingsWindow(); }, [this] { return mainWindowMayHide(); });
    connect(mainWindow_.get(), &MainWindowScene::contentShown, this, [this] { contentShown(); });
  }
  mainWindow_->show();
}

void VemoraHostMenuApp::showSettingsWindow() {
  if (!settingsWindow_) {
    settingsWindow_ = std::make_unique<SettingsScene>(*appModel_, *quit_);
    connect(settingsWindow_.get(), &SettingsScene::contentShown, this, [this] { contentShown(); });
  }
  settingsWindow_->show();
  // raise and activateWindow bring an already open window to the front, not only a newly made one.
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void VemoraHostMenuApp::presentMainWindow() {
  MainWindowPresenter::present([this] { openMainWindow(); });
}

void VemoraHostMenuApp::contentShown() {
  // Runs on every show of either window, so the coordinator is attached again and its graceful
  // stop rebuilt each time.
  configureTerminationCoordinator();
  appModel_->appDidAppear();
}

void VemoraHostMenuApp::configureTerminationCoordinator() {
  delegate_.setTerminationCoordinator(&terminationCoordinator_);
  HostLifecycleModel& lifecycle = appModel_->lifecycle();
  // A computer-name change still in its debounce would restart the host in the
  // middle of its stop; the name is stored, and the next launch starts with it.
  terminationCoordinator_.setGracefulStop(
      [lifecycle = lifecycle.weak_from_this(), host = lifecycle.host(), settings = lifecycle.settings()] {
        // The lifecycle model is held weakly: if it is gone, only the cancel is skipped and the
        // host is still stopped.
        if (auto model = lifecycle.lock()) model->cancelConfigurationRefresh();
        return host->stopGracefully(std::chrono::seconds(1), settings);
      });
}

void VemoraHostMenuApp::showPairingCode() {
  appModel_->setPairingCodeModalPresented(appModel_->refreshPairingCode());
  presentMainWindow();
}

void VemoraHostMenuApp::showPairedDevices() {
  appModel_->devices().setSelectedDeviceID(std::nullopt);
  appModel_->setSelectedSidebarItem(MainSidebarItem::pairedDevices);
  presentMainWindow();
}

bool VemoraHostMenuApp::mainWindowMayHide() const {
  // Without a tray a hidden window could not be brought back, so it may hide only once termination
  // is confirmed.
  return QSystemTrayIcon::isSystemTrayAvailable() || terminationConfirmed_;
}

bool VemoraHostMenuApp::eventFilter(QObject* watched, QEvent* event) {
  // Once confirmed, every Quit event passes through; this is how the second quit() from
  // replyToApplicationShouldTerminate ends the loop.
  if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit || terminationConfirmed_) return false;
  // terminateNow means nothing has to be waited for, so the event is let through with the flag
  // set.
  if (delegate_.applicationShouldTerminate(*this) == TerminateReply::terminateNow) {
    terminationConfirmed_ = true;
    return false;
  }
  // Deferred: the coordinator confirms it once the host has stopped.
  event->ignore();
  return true;
}

void VemoraHostMenuApp::replyToApplicationShouldTerminate(bool shouldTerminate) {
  // A refusal keeps the application running, and a reply arriving after confirmation is ignored,
  // so quit() is called at most once from here.
  if (!shouldTerminate || terminationConfirmed_) return;
  terminationConfirmed_ = true;
  QCoreApplication::quit();
}

void VemoraHostMenuApp::finishTermination() {
  if (terminationConfirmed_) return;
  // The same question the filter asks. When the answer is deferred, events are processed until
  // replyToApplicationShouldTerminate sets the flag; no further quit() is needed because the loop
  // has already returned.
  if (delegate_.applicationShouldTerminate(*this) == TerminateReply::terminateNow) {
    terminationConfirmed_ = true;
    return;
  }
  while (!terminationConfirmed_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace vemora
