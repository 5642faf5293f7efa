/*
 * Tests systemBusAddress, which reads the environment through a lookup function. When either
 * marker variable VEMORA_TEST_DESKTOP or VEMORA_SOURCE_DIR is set, it must return only a private
 * bus address unchanged and throw DbusError for anything else. Without a marker, it returns the
 * configured or standard system bus.
 */
#include "MacHostPlatform/linux/SystemBusGuard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {
namespace {

// The lambda owns its copy of the map, so each returned c_str pointer stays valid while the lookup
// lives; absent names give nullptr, as getenv would.
EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(SystemBusGuard, TestProcessesReachOnlyAPrivateBus) {
  struct Case {
    std::optional<std::string> address;
    bool accepted;
  };
  // The refused cases reach the machine's socket under other spellings (dot segments, doubled
  // slashes, percent escapes, a second address after ';'), or have bad escapes, no path or TCP.
  // Accepted ones keep their guid.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"", false},
      {"unix:path=/run/dbus/system_bus_socket", false},
      {"unix:path=/var/run/dbus/system_bus_socket", false},
      {"unix:path=/run/dbus/../dbus//system_bus_socket", false},
      {"unix:path=%2frun%2fdbus%2fsystem_bus_socket", false},
      {"unix:path=/tmp/private/bus;unix:path=/run/dbus/system_bus_socket", false},
      {"unix:path=/tmp/private/bus%zz", false},
      {"unix:path=/tmp/private/bus%00x", false},
      {"unix:tmpdir=/tmp", false},
      {"unix:path=", false},
      {"tcp:host=127.0.0.1,port=4000", false},
      {"unix:path=/tmp/private/bus", true},
      {"unix:path=/tmp/private/bus,guid=0123456789abcdef", true},
      {"unix:abstract=/tmp/dbus-XYZ,guid=0123456789abcdef", true},
  };
  // Either marker alone must turn the guard on, so every case runs under each.
  for (const char* marker : {"VEMORA_TEST_DESKTOP", "VEMORA_SOURCE_DIR"}) {
    for (const auto& c : cases) {
      std::map<std::string, std::string> variables = {{marker, "1"}};
      if (c.address) variables["DBUS_SYSTEM_BUS_ADDRESS"] = *c.address;
      SCOPED_TRACE(std::string(marker) + " " + c.address.value_or("(unset)"));
      if (c.accepted) {
        EXPECT_EQ(systemBusAddress(environment(variables)), *c.address);
      } else {
        EXPECT_THROW(systemBusAddress(environment(variables)), DbusError);
      }
    }
  }
}

TEST(SystemBusGuard, RefusalSaysWhatIsWrong) {
  try {
    // A marker without DBUS_SYSTEM_BUS_ADDRESS is refused with the "(it is unset)" reason.
    systemBusAddress(environment({{"VEMORA_TEST_DESKTOP", "1"}}));
    FAIL() << "expected a refusal";
  } catch (const DbusError& error) {
    EXPECT_STREQ(error.what(),
                 "the machine's system bus is refused while tests run: DBUS_SYSTEM_BUS_ADDRESS must name a private "
                 "bus socket (it is unset)");
  }
}

TEST(SystemBusGuard, OutsideTestsTheConfiguredOrStandardBusIsUsed) {
  // With no marker, even the machine's socket passes, and an unset variable yields the standard
  // path.
  EXPECT_EQ(systemBusAddress(environment({})), "unix:path=/run/dbus/system_bus_socket");
  EXPECT_EQ(systemBusAddress(environment({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket"}})),
            "unix:path=/run/dbus/system_bus_socket");
}

}  // namespace
}  // namespace vemora
