#pragma once

#include <QMainWindow>
#include <functional>

class QAction;

namespace vemora {

class AppModel;
class MainWindowIdentifierHostingView;
class RootView;
class TelemetryReporting;

// The main window: the root view, tagged as the main window and given the
// onboarding look while onboarding is shown, and its menu bar: the application
// menu (the update command, settings, quit) and the device menu, whose remove
// command (Ctrl+Backspace) acts in this window only.
//
// Closing it hides it, since the tray menu brings it back. Without a tray there
// would be no way back to a hidden window, so a close then quits the application
// as its quit command does.
//
// Used on the GUI thread; `appModel` and `telemetry` must outlive it.
class MainWindowScene : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int minimumContentWidth = 760;
  static constexpr int minimumContentHeight = 520;

  // `quit` is the application's quit command, shared by its windows.
  // `mayHide` says whether a close may hide the window; when it may not, the
  // close triggers `quit` instead.
  MainWindowScene(AppModel& appModel, TelemetryReporting& telemetry, QAction& quit, std::function<void()> showSettings,
                  std::function<bool()> mayHide, QWidget* parent = nullptr);

  // While onboarding is neither complete nor skipped by the launch option.
  bool showsOnboarding() const;

  RootView& rootView() const { return *rootView_; }
  QAction& checkForUpdatesItem() const { return *checkForUpdates_; }
  QAction& settingsItem() const { return *settings_; }
  QAction& removePairedDeviceItem() const { return *removePairedDevice_; }

 Q_SIGNALS:
  // Each time the window comes on screen.
  void contentShown();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildMenus(QAction& quit, std::function<void()> showSettings);
  void redraw();

  AppModel& appModel_;
  QAction& quit_;
  std::function<bool()> mayHide_;
  RootView* rootView_ = nullptr;
  MainWindowIdentifierHostingView* identifier_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* removePairedDevice_ = nullptr;
};

}  // namespace vemora
