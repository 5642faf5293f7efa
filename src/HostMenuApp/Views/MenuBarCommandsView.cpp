/*
 * Builds the tray menu's four actions, each calling the callback handed in for it. The pair action
 * stays disabled until setCanShowPairingCode enables it. The quit action calls
 * QCoreApplication::quit directly rather than a callback.
 */
#include "HostMenuApp/Views/MenuBarCommandsView.hpp"

#include <QAction>
#include <QCoreApplication>

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

namespace {
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }
}  // namespace

MenuBarCommandsView::MenuBarCommandsView(std::function<void()> showPairingCode, std::function<void()> showPairedDevices,
                                         std::function<void()> showSettings, QWidget* parent)
    : QMenu(parent) {
  pairDevice_ = addAction(text("pair_device"), this, std::move(showPairingCode));
  pairedDevices_ = addAction(text("paired_devices_title"), this, std::move(showPairedDevices));
  settings_ = addAction(text("common_settings_ellipsis"), this, std::move(showSettings));
  quit_ = addAction(text("quit_vemora_action"), this, [] { QCoreApplication::quit(); });
  // The menu starts with pairing off. The owner has to enable it once a pairing code can be shown.
  pairDevice_->setEnabled(false);
}

void MenuBarCommandsView::setCanShowPairingCode(bool canShowPairingCode) {
  pairDevice_->setEnabled(canShowPairingCode);
}

}  // namespace vemora
