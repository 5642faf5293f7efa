#pragma once

#include <QWidget>

class QTabWidget;

namespace vemora {

class AppModel;

// The settings window's content: the General, Network and Permissions tabs. The
// panes own no setting: each control shows a value of a model the root model
// owns and writes through it, so a change made here shows at once everywhere
// and a change made elsewhere shows here. The selected tab lives in the
// preferences model. Faster response, both ways, and switching discovery off
// act on the running host, so an alert confirms them before anything is written.
//
// Used on the GUI thread; `appModel` must outlive it.
class PreferencesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int tabViewWidth = 640;
  static constexpr int tabViewHeight = 360;
  static constexpr int topPadding = 16;

  explicit PreferencesView(AppModel& appModel, QWidget* parent = nullptr);

  QTabWidget& tabs() const { return *tabs_; }

 private:
  void redraw();

  AppModel& appModel_;
  QTabWidget* tabs_ = nullptr;
};

}  // namespace vemora
