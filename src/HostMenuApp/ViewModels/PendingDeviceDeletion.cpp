#include "HostMenuApp/ViewModels/PendingDeviceDeletion.hpp"

#include <QString>

namespace vemora {

PendingDeviceDeletion PendingDeviceDeletion::forDevice(const HostTrustedDevice& device) {
  // Qt's white space includes the Unicode spaces and line separators a phone's
  // name may carry.
  std::string name = QString::fromStdString(device.clientDeviceName).trimmed().toStdString();
  return {device.id, name.empty() ? "this device" : std::move(name)};
}

}  // namespace vemora
