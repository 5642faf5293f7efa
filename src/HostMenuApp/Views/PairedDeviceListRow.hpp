#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

#include "HostMenuApp/ViewModels/DeviceListPresentation.hpp"

class QLabel;
class QMenu;
class QToolButton;

namespace vemora {

// One paired phone in the list: its symbol, name, system and date, a connected
// marker, and an info button. Every text the phone reported is shown as plain
// text. The list keeps one row per device id and updates it in place.
class PairedDeviceListRow : public QWidget {
 public:
  struct Actions {
    std::function<void()> selectDevice;
    std::function<void()> showInfo;
    std::function<void()> requestRemoval;
  };

  PairedDeviceListRow(DeviceRowPresentation row, bool isSelected, QColor backgroundColor, Actions actions,
                      QWidget* parent = nullptr);

  // Changes only what differs from what is shown.
  void update(DeviceRowPresentation row, bool isSelected, QColor backgroundColor);

  const DeviceRowPresentation& presentation() const { return row_; }
  bool isSelected() const { return isSelected_; }
  QColor backgroundColor() const { return backgroundColor_; }

  // The last-seen date, or for an expired pairing the date it expired.
  std::string dateText() const;
  // Expired, connected or paired, for assistive technologies.
  std::string accessibilityStatus() const;

  // The context menu: the details, then the removal.
  QMenu* makeContextMenu(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void redraw();

  DeviceRowPresentation row_;
  bool isSelected_;
  QColor backgroundColor_;
  Actions actions_;
  QLabel* symbol_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* system_ = nullptr;
  QLabel* date_ = nullptr;
  QToolButton* infoButton_ = nullptr;
};

}  // namespace vemora
