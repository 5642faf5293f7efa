#pragma once

#include <QMenu>
#include <functional>

class QAction;

namespace vemora {

// The tray icon's menu: pair a device, the paired devices, settings and quit, in
// this order. Pairing is offered only while a pairing code may be shown; quitting
// asks the application to end, which runs its ordered quit.
class MenuBarCommandsView : public QMenu {
  Q_OBJECT

 public:
  MenuBarCommandsView(std::function<void()> showPairingCode, std::function<void()> showPairedDevices,
                      std::function<void()> showSettings, QWidget* parent = nullptr);

  void setCanShowPairingCode(bool canShowPairingCode);

  QAction& pairDeviceItem() const { return *pairDevice_; }
  QAction& pairedDevicesItem() const { return *pairedDevices_; }
  QAction& settingsItem() const { return *settings_; }
  QAction& quitItem() const { return *quit_; }

 private:
  QAction* pairDevice_ = nullptr;
  QAction* pairedDevices_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace vemora
