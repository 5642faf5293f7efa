#pragma once

#include <functional>
#include <string>

namespace vemora {

// Reads one environment variable; none when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The address of the system bus that logind is reached on. While tests run
// (VEMORA_TEST_DESKTOP, or VEMORA_SOURCE_DIR, which ctest gives every test) the
// machine's own system bus is refused: tests may run as root, and one stray
// PowerOff would switch the machine off. A test process must then name a private
// bus in DBUS_SYSTEM_BUS_ADDRESS, as a plain socket path or an abstract socket
// that is not the machine's bus socket; anything else throws DbusError.
// Outside tests: DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
std::string systemBusAddress(const EnvironmentLookup& getenv);
std::string systemBusAddress();

}  // namespace vemora
