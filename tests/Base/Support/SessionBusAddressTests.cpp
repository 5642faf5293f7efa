#include "Base/Support/SessionBusAddress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vemora {
namespace {

using session_bus_detail::addressFrom;

bool socketAtRunBus(const std::string& path) { return path == "/run/user/1000/bus" || path == "/tmp/a b;c/bus"; }

// The session bus is the one the environment names, found without GLib or
// libdbus, which would start one through dbus-launch where none is named.
TEST(SessionBusAddress, IsTheVariableElseTheRuntimeFoldersSocketElseNone) {
  struct Case {
    const char* name;
    const char* address;
    const char* runtimeFolder;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"the variable, as given", "unix:path=/x/bus,guid=ab", "/run/user/1000", "unix:path=/x/bus,guid=ab"},
      {"unset: the runtime folder's socket", nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"empty counts as unset", "", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"the socket's path escaped", nullptr, "/tmp/a b;c", "unix:path=/tmp/a%20b%3bc/bus"},
      {"no socket there", nullptr, "/run/user/1001", std::nullopt},
      {"no runtime folder", nullptr, nullptr, std::nullopt},
      {"a relative runtime folder", nullptr, "run/user/1000", std::nullopt},
      // Each would start a bus of its own.
      {"autolaunch", "autolaunch:", "/run/user/1000", std::nullopt},
      {"autolaunch after a bus", "unix:path=/x/bus;autolaunch:scope=*user", nullptr, "unix:path=/x/bus"},
      {"autolaunch between buses", "unix:path=/x;autolaunch:;unix:path=/y", nullptr, "unix:path=/x;unix:path=/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addressFrom(c.address, c.runtimeFolder, socketAtRunBus), c.found) << c.name;
  }
}

}  // namespace
}  // namespace vemora
