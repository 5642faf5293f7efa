/*
 * Keeps at most one window-modal confirmation box per owner in step with the pending device
 * removal. The owner calls setPresented at each redraw, and that call opens the box, retitles it
 * or closes it without an answer. The box's finished signal is the only way into answered. There,
 * Remove takes the pending removal and asks the lifecycle to forget the device, and any other
 * answer clears the removal.
 */
#include "HostMenuApp/Views/PairedDeviceDeletionAlert.hpp"

#include <QMessageBox>
#include <QPushButton>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"

namespace vemora {

PairedDeviceDeletionAlert::PairedDeviceDeletionAlert(AppModel& appModel, QWidget* parent)
    : appModel_(appModel), parent_(parent) {}

// Closing the box here also drops its connections, so the finished handler, which captures this,
// cannot run after the alert is gone.
PairedDeviceDeletionAlert::~PairedDeviceDeletionAlert() { setPresented(false); }

void PairedDeviceDeletionAlert::setPresented(bool presented) {
  if (!presented) {
    if (QMessageBox* box = box_) {
      // Closed because the removal is no longer pending: no answer to give.
      box_ = nullptr;
      // Dropping every connection of the box first means nothing it emits from here on reaches
      // answered.
      box->disconnect();
      box->hide();
      box->deleteLater();
    }
    return;
  }
  // The title names the device, which the phone reported: plain text.
  const QString title = QString::fromStdString(appModel_.pendingDeviceDeletionAlertTitle());
  // A box that is already open only takes the new title, which keeps the one-box rule.
  if (box_) {
    if (box_->text() != title) box_->setText(title);
    return;
  }
  auto* box = new QMessageBox(parent_);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QString::fromStdString(L10n::string("app_name")));
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(QString::fromStdString(L10n::string("remove_device_confirmation_body")));
  QPushButton* cancel = box->addButton(QString::fromStdString(L10n::string("common_cancel")), QMessageBox::RejectRole);
  QPushButton* remove =
      box->addButton(QString::fromStdString(L10n::string("common_remove")), QMessageBox::DestructiveRole);
  // Return must not remove a device by accident.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The box is the connection's context, so the handler goes with the box. Escape, Cancel or
  // closing the window all leave clickedButton different from Remove, so confirmed is false. box_
  // is cleared before answered changes the model, so a redraw caused by that change finds no open
  // box.
  QObject::connect(box, &QMessageBox::finished, box, [this, box, remove] {
    const bool confirmed = box->clickedButton() == remove;
    box_ = nullptr;
    box->deleteLater();
    answered(confirmed);
  });
  box_ = box;
  box->open();
}

void PairedDeviceDeletionAlert::answered(bool confirmed) {
  DeviceListModel& devices = appModel_.devices();
  if (confirmed) {
    // The pending removal is handed over once; if nothing is pending any more, no device is
    // removed.
    if (std::optional<PendingDeviceDeletion> pending = devices.takePendingDeviceDeletionForConfirmation()) {
      appModel_.lifecycle().removeTrustedDevice(pending->id);
    }
  } else {
    devices.setPendingDeviceDeletion(std::nullopt);
  }
  // The alert's dismissal, after the button's action.
  devices.setPendingDeviceDeletion(std::nullopt);
}

}  // namespace vemora
