#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace vemora {

class AppModel;
class PairedDeviceDeletionAlert;

// The details of one paired phone: name, system, app version, last connection
// and when its pairing expires (or expired, with a banner above). Remove asks
// for a confirmation in an alert over the sheet; Done (Return) and Escape close
// the sheet, except that Escape does nothing while a removal is pending.
//
// The paired-devices pane opens it for the device the device-list model
// presents and closes it when that device is no longer presented or listed; the
// sheet itself only clears the presented device. It redraws from the current
// device record at every change the root model announces. Everything the phone
// reported is shown as plain text.
//
// Used on the GUI thread; `appModel` must outlive it.
class PairedDeviceInfoSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int sheetWidth = 460;

  PairedDeviceInfoSheet(AppModel& appModel, std::string deviceID, QWidget* parent = nullptr);
  ~PairedDeviceInfoSheet() override;

  const std::string& deviceID() const { return deviceID_; }

  // Escape: closes unless a removal is pending.
  void reject() override;

  // Shows the current record of the device, re-reading the time; the alert is
  // brought up or closed to match the pending removal.
  void redraw();

 protected:
  // Its alert is up only while the sheet is.
  void hideEvent(QHideEvent* event) override;

 private:
  struct Widgets;

  void deleteDevice();
  void dismiss();

  AppModel& appModel_;
  const std::string deviceID_;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<PairedDeviceDeletionAlert> alert_;
};

}  // namespace vemora
