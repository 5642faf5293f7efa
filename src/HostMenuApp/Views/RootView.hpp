#pragma once

#include <QPointer>
#include <QWidget>

#include "HostMenuApp/Views/CoalescedRedraw.hpp"

class QVBoxLayout;

namespace vemora {

class AppModel;
class PairingCodeModalView;
class TelemetryReporting;

// The main window's content: the onboarding screens until onboarding is complete
// (or skipped by the launch option), then the main window; chosen again at every
// change of the root model. Above both it presents the pairing-code sheet while
// the root model asks for it, parented to the window so that it stays open while
// the content switches, and it answers every activation of the application.
//
// Used on the GUI thread; `appModel` and `telemetry` must outlive it. Make it
// inside its window, so that the sheet has the window to attach to.
class RootView : public QWidget {
  Q_OBJECT

 public:
  RootView(AppModel& appModel, TelemetryReporting& telemetry, QWidget* parent);

  // At least `size`, and what the content needs beyond it.
  void setMinimumContentSize(QSize size);
  QSize minimumSizeHint() const override;

  // Whether the main window, rather than onboarding, is shown now.
  bool showsMainWindow() const;
  QWidget* content() const { return content_; }
  // While the sheet is open.
  PairingCodeModalView* pairingCodeSheet() const;

 private:
  void redraw();
  void redrawOnce();

  AppModel& appModel_;
  TelemetryReporting& telemetry_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  bool contentIsMainWindow_ = false;
  QSize minimumContentSize_;
  QPointer<PairingCodeModalView> sheet_;
  CoalescedRedraw redraw_;
};

}  // namespace vemora
