#include "MacHostPlatform/Browser/linux/AtspiElementTree.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Base/linux/GLibHandles.hpp"
#include "MacHostPlatform/Browser/linux/AtspiThreadIdle.hpp"
#include "MacHostPlatform/Browser/linux/BrowserTestDesktop.hpp"
#include "support/Eventually.hpp"
#include "support/ThreadContextSwitches.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// A connection of the test's own to the accessibility bus, which sends events as
// an application does and reads the bus's own account of another connection.
class AccessibilityBus {
 public:
  AccessibilityBus() {
    DbusConnectionOwner session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session) return;
    VariantOwner reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                   "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                   5000, nullptr, nullptr));
    if (!reply) return;
    const char* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  }

  bool connected() const { return bus_ != nullptr; }

  // The unique name of this process's other connection to the bus: libatspi's.
  std::optional<std::string> libatspiConnection() {
    VariantOwner names(call("ListNames", nullptr));
    if (!names) return std::nullopt;
    GVariantIter* iterator = nullptr;
    g_variant_get(names.get(), "(as)", &iterator);
    std::optional<std::string> found;
    const char* name = nullptr;
    while (g_variant_iter_loop(iterator, "&s", &name)) {
      if (name[0] != ':' || std::string(name) == g_dbus_connection_get_unique_name(bus_.get())) continue;
      VariantOwner pid(call("GetConnectionUnixProcessID", g_variant_new("(s)", name)));
      guint32 owner = 0;
      if (pid) g_variant_get(pid.get(), "(u)", &owner);
      if (owner == static_cast<guint32>(::getpid())) found = name;
    }
    g_variant_iter_free(iterator);
    return found;
  }

  // The messages the bus holds for `connection`, not yet read by it.
  std::optional<guint32> queuedFor(const std::string& connection) {
    VariantOwner stats(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus.Debug.Stats", "GetConnectionStats",
                                                   g_variant_new("(s)", connection.c_str()), G_VARIANT_TYPE("(a{sv})"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!stats) return std::nullopt;
    VariantOwner all(g_variant_get_child_value(stats.get(), 0));
    guint32 messages = 0;
    if (!g_variant_lookup(all.get(), "OutgoingMessages", "u", &messages)) return std::nullopt;
    return messages;
  }

  // `count` events of one element's name changing, as a busy application sends them.
  void sendNameChanges(int count) {
    for (int i = 0; i < count; ++i) {
      g_dbus_connection_emit_signal(
          bus_.get(), nullptr, "/org/a11y/atspi/accessible/1", "org.a11y.atspi.Event.Object", "PropertyChange",
          g_variant_new("(siiv@a{sv})", "accessible-name", 0, 0, g_variant_new_string("flood"),
                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
          nullptr);
    }
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }

  DbusConnectionOwner bus_;
};

std::uint64_t atspiThreadWakeUps() { return test::threadContextSwitches(::getpid())["vemora-atspi"].total; }

// The bus queues every event for the tree's connection until it is read: a
// flood of events is taken in while no command runs, and then the thread
// sleeps, with no timer of its own waking it.
TEST(AtspiElementTreeDesktop, AFloodOfEventsIsTakenInWithoutACommandAndThenTheThreadSleeps) {
  VEMORA_REQUIRE_TEST_DESKTOP();
  AtspiElementTree tree;
  std::promise<bool> trusted;
  asio::post(tree.executor(), [&] { trusted.set_value(tree.isProcessTrusted()); });
  ASSERT_TRUE(trusted.get_future().get()) << "the accessibility bus did not answer";
  AccessibilityBus bus;
  ASSERT_TRUE(bus.connected());
  const std::optional<std::string> libatspi = bus.libatspiConnection();
  ASSERT_TRUE(libatspi.has_value()) << "no connection of libatspi's on the accessibility bus";

  // Far more than the system keeps in a socket's buffer: the rest waits in the bus.
  bus.sendNameChanges(20000);
  EXPECT_TRUE(test::eventually([&] { return bus.queuedFor(*libatspi) == 0U; }, 60s, 100ms))
      << "still queued for libatspi: " << bus.queuedFor(*libatspi).value_or(0);

  // Replies to what libatspi asked about the sender come in a moment later.
  test::browser::waitUntilAtspiThreadIsIdle();
  std::this_thread::sleep_for(1s);
  const std::uint64_t before = atspiThreadWakeUps();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(atspiThreadWakeUps() - before, 1U) << "the accessibility thread woke with nothing to do";
}

}  // namespace
}  // namespace vemora
