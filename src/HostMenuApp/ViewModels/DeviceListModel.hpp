#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostMenuApp/Support/ObservableModel.hpp"
#include "HostMenuApp/ViewModels/PendingDeviceDeletion.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"

namespace vemora {

// The paired-devices screen's selection, the device whose details are shown and
// the removal that awaits confirmation. It keeps no device list: every operation
// is given the current one and finds devices in it by id, so an id whose device
// has left the list simply matches nothing. Used on the GUI thread.
class DeviceListModel : public ObservableModel {
  Q_OBJECT

 public:
  explicit DeviceListModel(QObject* parent = nullptr);

  const std::optional<std::string>& selectedDeviceID() const { return selectedDeviceID_; }
  void setSelectedDeviceID(std::optional<std::string> id) { publish(selectedDeviceID_, std::move(id)); }
  const std::optional<std::string>& presentedDeviceInfoID() const { return presentedDeviceInfoID_; }
  void setPresentedDeviceInfoID(std::optional<std::string> id) { publish(presentedDeviceInfoID_, std::move(id)); }
  const std::optional<PendingDeviceDeletion>& pendingDeviceDeletion() const { return pendingDeviceDeletion_; }
  void setPendingDeviceDeletion(std::optional<PendingDeviceDeletion> pending) {
    publish(pendingDeviceDeletion_, std::move(pending));
  }

  std::optional<HostTrustedDevice> presentedDeviceInfo(const std::vector<HostTrustedDevice>& devices) const;
  // A removal can be asked for without naming a device: one is shown or selected.
  bool canRequestPreferredDeviceDeletion(const std::vector<HostTrustedDevice>& devices) const;

  // Each asks to remove a device (the named one, the one shown, or the one shown
  // else the one selected): false, changing nothing, when there is none. A new
  // request replaces a pending one.
  bool requestDeviceDeletion(const std::string& id, const std::vector<HostTrustedDevice>& devices);
  bool requestPresentedDeviceDeletion(const std::vector<HostTrustedDevice>& devices);
  bool requestPreferredDeviceDeletion(const std::vector<HostTrustedDevice>& devices);

  // The user confirmed: hands over the pending removal once, and closes the
  // details of the device being removed.
  std::optional<PendingDeviceDeletion> takePendingDeviceDeletionForConfirmation();

 private:
  std::optional<HostTrustedDevice> preferredDevice(const std::vector<HostTrustedDevice>& devices) const;
  bool requestDeletion(const std::optional<HostTrustedDevice>& device);

  std::optional<std::string> selectedDeviceID_;
  std::optional<std::string> presentedDeviceInfoID_;
  std::optional<PendingDeviceDeletion> pendingDeviceDeletion_;
};

}  // namespace vemora
