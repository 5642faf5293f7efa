/*
 * Checks the model's stored ids against the device list that each call receives, and turns a
 * device that matches into the pending removal. Every request goes through requestDeletion, which
 * publishes the pending value. The confirmation step takes that value back out, clears it, and
 * closes the shown details when they belong to the removed device.
 */
#include "HostMenuApp/ViewModels/DeviceListModel.hpp"

#include <algorithm>
#include <utility>

namespace vemora {

namespace {

std::optional<HostTrustedDevice> deviceWithID(const std::optional<std::string>& id,
                                              const std::vector<HostTrustedDevice>& devices) {
  if (!id) return std::nullopt;
  // Compares each device's id member with the wanted id and stops at the first match, so with
  // duplicate ids the earlier device wins.
  auto found = std::ranges::find(devices, *id, &HostTrustedDevice::id);
  if (found == devices.end()) return std::nullopt;
  return *found;
}

}  // namespace

DeviceListModel::DeviceListModel(QObject* parent) : ObservableModel(parent) {}

std::optional<HostTrustedDevice> DeviceListModel::presentedDeviceInfo(
    const std::vector<HostTrustedDevice>& devices) const {
  return deviceWithID(presentedDeviceInfoID_, devices);
}

std::optional<HostTrustedDevice> DeviceListModel::preferredDevice(const std::vector<HostTrustedDevice>& devices) const {
  // The shown details come first: with A shown and B selected, the removal targets A. The
  // selection counts only when the shown id matches nothing.
  if (auto presented = presentedDeviceInfo(devices)) return presented;
  return deviceWithID(selectedDeviceID_, devices);
}

bool DeviceListModel::canRequestPreferredDeviceDeletion(const std::vector<HostTrustedDevice>& devices) const {
  return preferredDevice(devices).has_value();
}

bool DeviceListModel::requestDeviceDeletion(const std::string& id, const std::vector<HostTrustedDevice>& devices) {
  return requestDeletion(deviceWithID(id, devices));
}

bool DeviceListModel::requestPresentedDeviceDeletion(const std::vector<HostTrustedDevice>& devices) {
  return requestDeletion(presentedDeviceInfo(devices));
}

bool DeviceListModel::requestPreferredDeviceDeletion(const std::vector<HostTrustedDevice>& devices) {
  return requestDeletion(preferredDevice(devices));
}

bool DeviceListModel::requestDeletion(const std::optional<HostTrustedDevice>& device) {
  if (!device) return false;
  // Publishing replaces any earlier pending removal, even one for another device.
  setPendingDeviceDeletion(PendingDeviceDeletion::forDevice(*device));
  return true;
}

std::optional<PendingDeviceDeletion> DeviceListModel::takePendingDeviceDeletionForConfirmation() {
  if (!pendingDeviceDeletion_) return std::nullopt;
  // Copied before the clear, because clearing destroys the stored value.
  PendingDeviceDeletion pending = *pendingDeviceDeletion_;
  setPendingDeviceDeletion(std::nullopt);
  // Only the removed device's details close; another device's details stay open, and the selection
  // is left as it is.
  if (presentedDeviceInfoID_ == pending.id) setPresentedDeviceInfoID(std::nullopt);
  return pending;
}

}  // namespace vemora
