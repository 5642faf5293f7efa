#pragma once

class QAction;
class QCoreApplication;
class QWidget;

namespace vemora {

// Opens the settings window from code (the main window's permission banner, the
// tray menu), the way a menu command would.
class PreferencesPresenter {
 public:
  // Once the event being handled is finished: the first object of the focus
  // chain (the focused widget and its parents, the active window, the application
  // object and its direct children) that answers showSettingsWindow(), else
  // showPreferencesWindow(); else the settings item of the main window's menu bar.
  // Nothing without an application object, or when none of these is found.
  static void present();

  // The settings item of `menu` (a menu bar or a menu): depth first, in menu
  // order, the first item whose shortcut is the comma key with any modifiers, or
  // whose title, mnemonics left out, begins with "settings" or "preferences" in
  // any letter case.
  static QAction* settingsMenuItem(const QWidget* menu);

 private:
  static void presentSettings(QCoreApplication& application);
};

}  // namespace vemora
