#pragma once

#include <optional>
#include <string>
#include <string_view>

// The session bus as the environment names it, found without asking GLib or
// libdbus: where the environment names none, both start one of their own through
// dbus-launch on the X display ("autolaunch"), which outlives the process that
// asked. The host and the now-playing adapter look here first, and go to a bus
// only at the address found. Read at every call, so a changed environment is seen.
namespace vemora {

// What the host and the adapter say where no session bus is named.
inline constexpr std::string_view noSessionBusReason = "no session bus runs (DBUS_SESSION_BUS_ADDRESS is unset)";

// DBUS_SESSION_BUS_ADDRESS when it is set and not empty, less its "autolaunch:"
// entries; else the socket $XDG_RUNTIME_DIR/bus (an absolute runtime folder)
// where one is, as "unix:path=..."; else none.
std::optional<std::string> sessionBusAddressFromEnvironment();

namespace session_bus_detail {
// The address the variables name, `busIsSocket` answering for a path whether a
// socket is there.
std::optional<std::string> addressFrom(const char* address, const char* runtimeFolder,
                                       bool (*busIsSocket)(const std::string& path));
// `value` as the value of a D-Bus address key: every byte but [-0-9A-Za-z_/.\*]
// written as %xx.
std::string escapedAddressValue(std::string_view value);
}  // namespace session_bus_detail

}  // namespace vemora
