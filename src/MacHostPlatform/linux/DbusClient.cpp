#include "MacHostPlatform/linux/DbusClient.hpp"

#include <gio/gio.h>

#include "Base/linux/GLibHandles.hpp"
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
  GError* rawError = nullptr;
  GStringOwner address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
  GErrorOwner error(rawError);
  // "autolaunch:" would start a bus of its own for the host alone.
  if (!address || std::string(address.get()).rfind("autolaunch:", 0) == 0) {
    throw DbusError("no session bus runs (DBUS_SESSION_BUS_ADDRESS is unset)");
  }
  return address.get();
}

}  // namespace vemora
