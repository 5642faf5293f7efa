#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QToolButton;

namespace vemora {

class AppModel;
class PairedDevicesView;
class ProblemBanner;
class ProgressSpinner;

// The main window once onboarding is done: a toolbar whose button opens the
// pairing-code sheet, a banner while a permission is missing (with the way to
// the settings) or else while the host could not start (with its reason), and
// the sidebar beside the paired-devices screen, which is shown whatever the
// sidebar's selection. The pair button shows a spinner while the permissions are
// being checked and is enabled only while a pairing code may be shown.
//
// Used on the GUI thread; `appModel` must outlive it.
class MainWindowView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int sidebarMinimumWidth = 180;
  static constexpr int sidebarIdealWidth = 220;

  explicit MainWindowView(AppModel& appModel, QWidget* parent = nullptr);

  QToolButton& pairButton() const { return *pairButton_; }
  bool pairButtonShowsSpinner() const;
  // Shown while a permission is missing or the host could not start, saying which.
  QWidget& banner() const;
  QListWidget& sidebar() const { return *sidebar_; }
  PairedDevicesView& detail() const { return *detail_; }

 private:
  void redraw();

  AppModel& appModel_;
  QToolButton* pairButton_ = nullptr;
  ProgressSpinner* pairSpinner_ = nullptr;
  ProblemBanner* banner_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  PairedDevicesView* detail_ = nullptr;
};

}  // namespace vemora
