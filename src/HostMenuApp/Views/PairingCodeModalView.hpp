#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

#include "HostMenuApp/Views/PairingCodeModalState.hpp"

class QLabel;
class QStackedWidget;

namespace vemora {

class AppModel;
class PairingQRCode;

// The sheet that shows the pairing code as a QR code with its time left, or that
// the code is being created, or why creating it failed. It is open exactly while
// AppModel::isPairingCodeModalPresented() holds:
//  - the presenter makes one (parented to the main window) when the flag becomes
//    true and none is open, and calls open();
//  - the sheet clears the flag when it closes itself (Done, Escape, the window's
//    close button, the code gone after it was shown, a phone that became the
//    active client, or expiry, which also cancels the code);
//  - the sheet closes and deletes itself whenever the flag goes false.
// Used on the GUI thread; `appModel` must outlive it.
class PairingCodeModalView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int qrCodeSize = 260;
  static constexpr std::chrono::milliseconds countdownInterval{1000};

  explicit PairingCodeModalView(AppModel& appModel, QWidget* parent = nullptr);
  ~PairingCodeModalView() override;

  const PairingCodeModalState& modalState() const { return modalState_; }

  // Escape and the Done button: closes without cancelling the code.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void modelChanged();
  void redraw();
  void redrawCountdown();
  // Closing rules.
  void payloadChanged(const std::optional<std::string>& payload);
  void activeClientChanged();
  void startExpiryTask();
  void expiryTaskFired();
  void closeSheet();

  AppModel& appModel_;
  PairingCodeModalState modalState_;
  // What the rules compare with, from the moment the sheet came on screen.
  bool appeared_ = false;
  std::optional<std::string> lastPayload_;
  std::optional<std::string> lastActiveClientID_;
  std::optional<std::chrono::system_clock::time_point> lastExpiresAt_;

  QStackedWidget* states_ = nullptr;
  PairingQRCode* qrCode_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* errorText_ = nullptr;
  QTimer countdownTimer_;
  // The expiry task: one timer, restarted for each new expiry, stopped with the sheet.
  QTimer expiryTimer_;
};

}  // namespace vemora
