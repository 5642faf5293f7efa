/*
 * Wraps one GDBus connection opened straight to a bus address and turns each failed GLib result
 * into a DbusError naming the call and the bus's own error. call is the one blocking path:
 * property and nameHasOwner build their requests on it and unpack the typed reply.
 */
#include "MacHostPlatform/linux/DbusConnection.hpp"

#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {

namespace {

// "org.freedesktop.DBus.Error.AccessDenied: Permission denied" rather than GLib's
// "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Permission denied".
std::string describe(GError* error) {
  // Local errors keep their message unchanged; only an error sent back by the peer carries a D-Bus
  // error name.
  if (!g_dbus_error_is_remote_error(error)) return error->message;
  GStringOwner name(g_dbus_error_get_remote_error(error));
  // The name is read first, because stripping rewrites the message without the prefix GLib added.
  g_dbus_error_strip_remote_error(error);
  return std::string(name.get()) + ": " + error->message;
}

}  // namespace

DbusConnection::DbusConnection(const std::string& address, const std::string& busName) {
  GError* rawError = nullptr;
  connection_.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &rawError));
  // The error goes into an owner before the check, so it is freed whether or not the constructor
  // throws.
  GErrorOwner error(rawError);
  if (!connection_) throw DbusError("cannot connect to " + busName + ": " + describe(error.get()));
  // A lost bus must not end the host.
  g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
}

DbusConnection::~DbusConnection() {
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

VariantOwner DbusConnection::call(const DbusMethod& method, GVariant* parameters, const GVariantType* replyType,
                                  std::chrono::milliseconds timeout) const {
  GError* rawError = nullptr;
  // With NO_AUTO_START the bus does not launch a service that is not running; the call fails
  // instead.
  VariantOwner reply(g_dbus_connection_call_sync(connection_.get(), method.destination.c_str(), method.path.c_str(),
                                                 method.interface.c_str(), method.member.c_str(), parameters, replyType,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()),
                                                 nullptr, &rawError));
  GErrorOwner error(rawError);
  if (!reply) {
    throw DbusError("D-Bus call " + method.interface + "." + method.member + " on " + method.path +
                    " failed: " + describe(error.get()));
  }
  return reply;
}

VariantOwner DbusConnection::property(const std::string& destination, const std::string& path,
                                      const std::string& interface, const std::string& name, const GVariantType* type,
                                      std::chrono::milliseconds timeout) const {
  // Properties.Get answers with the value wrapped in a variant inside a one-element tuple, so the
  // reply type is "(v)" whatever the property's type.
  VariantOwner reply = call({destination, path, "org.freedesktop.DBus.Properties", "Get"},
                            g_variant_new("(ss)", interface.c_str(), name.c_str()), G_VARIANT_TYPE("(v)"), timeout);
  GVariant* value = nullptr;
  // The "(v)" format hands out a new reference to the inner variant, and owner takes it before the
  // type check so a throw releases it too.
  g_variant_get(reply.get(), "(v)", &value);
  VariantOwner owner(value);
  if (!g_variant_is_of_type(value, type)) {
    throw DbusError("property " + interface + "." + name + " on " + path + " has type " +
                    g_variant_get_type_string(value) + ", not " +
                    std::string(g_variant_type_peek_string(type), g_variant_type_get_string_length(type)));
  }
  return owner;
}

bool DbusConnection::nameHasOwner(const std::string& name) const {
  VariantOwner reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
                            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// Becomes true once the peer or the transport has closed; DbusClient then builds a new connection.
bool DbusConnection::isClosed() const { return g_dbus_connection_is_closed(connection_.get()); }

}  // namespace vemora
