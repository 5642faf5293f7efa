/*
 * Switches the window's content between onboarding and the main window and opens the pairing-code
 * sheet, re-evaluating both at every change the root model announces, through the coalesced
 * redraw_. The content is rebuilt only when the choice flips, and a sheet is made only while none
 * exists, so repeated announcements cost little. It also forwards the application-became-active
 * notification to the root model.
 */
#include "HostMenuApp/Views/RootView.hpp"

#include <QVBoxLayout>

#include "HostMenuApp/App/NotificationCenter.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/MainWindowView.hpp"
#include "HostMenuApp/Views/OnboardingView.hpp"
#include "HostMenuApp/Views/PairingCodeModalView.hpp"

namespace vemora {

RootView::RootView(AppModel& appModel, TelemetryReporting& telemetry, QWidget* parent)
    : QWidget(parent), appModel_(appModel), telemetry_(telemetry) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
  // The notification's name comes as a pointer and a length; it is turned into a QString once here
  // and compared with every posted name.
  const QString becameActive =
      QString::fromUtf8(NotificationCenter::vemoraAppBecameActive.data(),
                        static_cast<qsizetype>(NotificationCenter::vemoraAppBecameActive.size()));
  connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
          [this, becameActive](const QString& name) {
            if (name == becameActive) appModel_.appBecameActive();
          });
  redraw();
}

void RootView::setMinimumContentSize(QSize size) {
  minimumContentSize_ = size;
  updateGeometry();
}

// Per dimension the larger wins: a content hint of 300×200 with a minimum of 400×150 gives
// 400×200.
QSize RootView::minimumSizeHint() const { return QWidget::minimumSizeHint().expandedTo(minimumContentSize_); }

bool RootView::showsMainWindow() const {
  return appModel_.settings().options().flag(launch_option::skipOnboarding) ||
         appModel_.settings().hasCompletedOnboarding();
}

PairingCodeModalView* RootView::pairingCodeSheet() const { return sheet_; }

void RootView::redraw() {
  redraw_.run([this] { redrawOnce(); });
}

void RootView::redrawOnce() {
  const bool mainWindow = showsMainWindow();
  // The first call always builds content, since content_ starts null.
  if (content_ == nullptr || mainWindow != contentIsMainWindow_) {
    QWidget* next = mainWindow ? static_cast<QWidget*>(new MainWindowView(appModel_))
                               : static_cast<QWidget*>(new OnboardingView(appModel_, telemetry_));
    if (content_ != nullptr) {
      layout_->removeWidget(content_);
      // Not at once: the old content may be the sender of the change being handled.
      content_->hide();
      content_->deleteLater();
    }
    content_ = next;
    contentIsMainWindow_ = mainWindow;
    layout_->addWidget(content_);
  }
  // sheet_ is a QPointer, so it reads null once the sheet is destroyed, and a later presentation
  // makes a new one.
  if (appModel_.isPairingCodeModalPresented() && !sheet_) {
    sheet_ = new PairingCodeModalView(appModel_, window());
    sheet_->open();
  }
}

}  // namespace vemora
