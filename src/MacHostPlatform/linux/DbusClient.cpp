#include "MacHostPlatform/linux/DbusClient.hpp"

#include <optional>

#include "Base/Support/SessionBusAddress.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {

DbusClient::DbusClient(ThreadName threadName, std::function<std::string()> address, std::string busName)
    : address_(std::move(address)), busName_(std::move(busName)), thread_(threadName) {}

const DbusConnection& DbusClient::connection() {
  if (!connection_ || connection_->isClosed()) {
    connection_.reset();
    connection_ = std::make_unique<DbusConnection>(address_(), busName_);
  }
  return *connection_;
}

std::string sessionBusAddress() {
  // Not GLib's lookup: without a bus named, it starts one through dbus-launch on
  // the X display, which outlives the host.
  std::optional<std::string> address = sessionBusAddressFromEnvironment();
  if (!address) throw DbusError(std::string(noSessionBusReason));
  return *address;
}

}  // namespace vemora
