#pragma once

#include <memory>

#include "HostMenuApp/App/AppDelegate.hpp"
#include "HostMenuApp/App/AppTerminationCoordinator.hpp"

class QAction;
class QSystemTrayIcon;

namespace vemora {

class AppModel;
class HostControlling;
class MainWindowScene;
class MenuBarCommandsView;
class SettingsScene;
class TelemetryReporting;

// The application: the root model, its main window, its settings window and its
// tray icon with the tray menu, and the ordered quit.
//
// Every request to end the application, whatever its path (the quit command and
// its Ctrl+Q, a signal, the end of the session, anything that calls
// QCoreApplication::quit()), reaches the application object as its quit event
// and goes through the delegate: once a window's content has been shown the host
// is stopped gracefully, for at most a second, before the event loop ends; before
// that the loop ends at once.
//
// Each time either window comes on screen the quit coordinator is attached and
// the root model is told (appDidAppear); each activation of the application is
// posted once.
//
// Used on the GUI thread, with a QApplication; make it before the event loop runs.
class VemoraHostMenuApp : public TerminatingApplication {
  Q_OBJECT

 public:
  // The root model as the application runs it: the settings store on its
  // settings domain, the desktop's permission clients, the session's login item
  // and file manager, and `host` with the 500 ms configuration debounce.
  static std::unique_ptr<AppModel> makeAppModel(std::shared_ptr<HostControlling> host,
                                                std::shared_ptr<TelemetryReporting> telemetry);

  VemoraHostMenuApp(std::unique_ptr<AppModel> appModel, std::shared_ptr<TelemetryReporting> telemetry,
                    QObject* parent = nullptr);
  ~VemoraHostMenuApp() override;

  // Opens the main window and puts the icon in the tray; says on standard error
  // when the desktop has no tray.
  void launch();

  // Call once the event loop has returned. When it ended without the ordered quit
  // having confirmed (the loop was left some other way), that quit runs now,
  // and the events are processed until it confirms.
  void finishTermination();
  bool isTerminationConfirmed() const { return terminationConfirmed_; }

  void replyToApplicationShouldTerminate(bool shouldTerminate) override;

  // Opens the settings window and brings it forward.
  Q_INVOKABLE void showSettingsWindow();
  // Shows the main window and brings it forward, opening it when it is not open;
  // also what a second launch asks of this one.
  void presentMainWindow();

  AppModel& appModel() const { return *appModel_; }
  AppDelegate& delegate() { return delegate_; }
  // Null until opened.
  MainWindowScene* mainWindow() const { return mainWindow_.get(); }
  SettingsScene* settingsWindow() const { return settingsWindow_.get(); }
  QSystemTrayIcon& trayIcon() const { return *trayIcon_; }
  MenuBarCommandsView& trayMenu() const { return *trayMenu_; }
  QAction& quitCommand() const { return *quit_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openMainWindow();
  void contentShown();
  void configureTerminationCoordinator();
  void showPairingCode();
  void showPairedDevices();
  // A close may hide the main window while the tray can bring it back, and while
  // the application ends.
  bool mainWindowMayHide() const;

  const std::unique_ptr<AppModel> appModel_;
  const std::shared_ptr<TelemetryReporting> telemetry_;
  AppDelegate delegate_;
  AppTerminationCoordinator terminationCoordinator_;
  bool terminationConfirmed_ = false;
  QAction* quit_ = nullptr;
  // Before the root model goes, the windows showing it go.
  std::unique_ptr<MainWindowScene> mainWindow_;
  std::unique_ptr<SettingsScene> settingsWindow_;
  std::unique_ptr<MenuBarCommandsView> trayMenu_;
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

}  // namespace vemora
