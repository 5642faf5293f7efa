#pragma once

#include <QWidget>

class QAction;

namespace vemora {

class AppModel;
class PreferencesView;

// The settings window: the preferences, titled after the tab shown. Closing it
// hides it; it keeps its tab for the next time.
//
// Used on the GUI thread; `appModel` must outlive it.
class SettingsScene : public QWidget {
  Q_OBJECT

 public:
  // `quit` is the application's quit command, shared by its windows.
  SettingsScene(AppModel& appModel, QAction& quit, QWidget* parent = nullptr);

  PreferencesView& preferences() const { return *preferences_; }

 Q_SIGNALS:
  // Each time the window comes on screen.
  void contentShown();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();

  AppModel& appModel_;
  PreferencesView* preferences_ = nullptr;
};

}  // namespace vemora
