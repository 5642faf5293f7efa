#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "HostMenuApp/Views/PairedDeviceListRow.hpp"
#include "HostMenuApp/Views/ShownRedraw.hpp"

namespace vemora {

class AppModel;
class PairedDeviceDeletionAlert;
class PairedDeviceInfoSheet;

// The main window's detail pane: one row per paired phone, the devices still
// paired first and, under a section header, those that must pair again; an
// empty state when none is paired. A click selects a row; a double click, the
// row's info button or its context menu opens the device's details sheet; the
// context menu also asks to remove it, which an alert confirms.
//
// Rows are kept by device id and updated in place: the status refresh each
// second changes only what changed, and nothing while the pane is off screen.
// Each time the pane is shown it asks for a status refresh. The selection, the
// details device and the pending removal live in the device-list model; the
// pane owns only the widgets that show them.
//
// Used on the GUI thread; `appModel` must outlive it.
class PairedDevicesView : public QWidget {
  Q_OBJECT

 public:
  explicit PairedDevicesView(AppModel& appModel, QWidget* parent = nullptr);
  ~PairedDevicesView() override;

  // The row of the device `id`, if it is listed.
  PairedDeviceListRow* row(const std::string& id) const;
  // The details sheet while one is open.
  PairedDeviceInfoSheet* infoSheet() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Widgets;

  void redraw();
  void drawAll();
  void redrawRows();
  void redrawInfoSheet();
  void redrawAlert();
  PairedDeviceListRow::Actions actionsFor(const std::string& id);

  AppModel& appModel_;
  std::unique_ptr<Widgets> widgets_;
  std::map<std::string, PairedDeviceListRow*> rows_;
  QPointer<PairedDeviceInfoSheet> infoSheet_;
  std::unique_ptr<PairedDeviceDeletionAlert> alert_;
  ShownRedraw redraw_{*this};
};

}  // namespace vemora
