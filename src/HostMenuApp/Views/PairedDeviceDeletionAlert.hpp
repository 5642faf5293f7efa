#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <string>

class QWidget;

namespace vemora {

class AppModel;

// The confirmation before a paired device is removed: an alert with the removal
// as its title, Cancel and Remove. Its owner says at every redraw whether it
// should be up; at most one alert of an owner is up at a time, and an alert
// that should no longer be up is closed without an answer.
//
// Cancel, or closing the alert, clears the pending removal. Remove hands the
// pending removal over once and asks the host to forget that device; if nothing
// is pending by then, nothing happens.
class PairedDeviceDeletionAlert {
 public:
  // Alerts are window-modal over `parent`'s window.
  PairedDeviceDeletionAlert(AppModel& appModel, QWidget* parent);
  ~PairedDeviceDeletionAlert();
  PairedDeviceDeletionAlert(const PairedDeviceDeletionAlert&) = delete;
  PairedDeviceDeletionAlert& operator=(const PairedDeviceDeletionAlert&) = delete;

  void setPresented(bool presented);
  QMessageBox* box() const { return box_; }

 private:
  void answered(bool confirmed);

  AppModel& appModel_;
  QWidget* parent_;
  QPointer<QMessageBox> box_;
};

}  // namespace vemora
