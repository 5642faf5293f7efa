#include "HostMenuApp/Services/linux/AvahiDaemonWatch.hpp"

#include <gio/gio.h>

#include <asio/post.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "MacHostPlatform/linux/DbusConnection.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"
#include "MacHostPlatform/linux/SystemBusGuard.hpp"

namespace vemora {

namespace {

constexpr std::string_view avahiService = "org.freedesktop.Avahi";
constexpr const char* busService = "org.freedesktop.DBus";
// The bus answers its own calls at once; one that does not is given up on.
constexpr std::chrono::seconds busCallTimeout{5};

}  // namespace

// What GDBus's worker thread shares with the watch: it may still be running the
// filter while the watch goes, so it only ever reaches the watch through this.
struct AvahiDaemonWatch::Filter {
  std::mutex mutex;
  std::function<void()> appeared;  // empty once the watch is going
  std::atomic<bool> running{false};

  void ownerChanged(bool owned) {
    running = owned;
    if (!owned) return;
    withLock(mutex, [&] {
      if (appeared) appeared();
    });
  }

  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const gchar* sender = g_dbus_message_get_sender(message);
    const gchar* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (sender == nullptr || member == nullptr || body == nullptr || std::string_view(sender) != busService ||
        std::string_view(member) != "NameOwnerChanged" || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
      return message;
    }
    const gchar* name = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(body, "(&s&s&s)", &name, nullptr, &newOwner);
    if (std::string_view(name) == avahiService) {
      (*static_cast<std::shared_ptr<Filter>*>(data))->ownerChanged(*newOwner != '\0');
    }
    return message;
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<Filter>*>(data); }
};

AvahiDaemonWatch::AvahiDaemonWatch(std::function<void()> appeared)
    : filter_(std::make_shared<Filter>()), thread_("vemora-avahi") {
  filter_->appeared = std::move(appeared);
  asio::post(thread_.executor(), [this] { connect(); });
}

AvahiDaemonWatch::~AvahiDaemonWatch() {
  withLock(filter_->mutex, [&] { filter_->appeared = nullptr; });
  asio::post(thread_.executor(), [this] {
    if (connection_) g_dbus_connection_remove_filter(connection_->get(), filterID_);
    connection_.reset();
  });
}

bool AvahiDaemonWatch::isRunning() const { return filter_->running; }

void AvahiDaemonWatch::connect() {
  try {
    connection_ = std::make_unique<DbusConnection>(systemBusAddress(), "the system bus");
    filterID_ = g_dbus_connection_add_filter(connection_->get(), Filter::onMessage,
                                             new std::shared_ptr<Filter>(filter_), Filter::release);
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='" +
        std::string(avahiService) + "'";
    connection_->call({busService, "/org/freedesktop/DBus", busService, "AddMatch"}, g_variant_new("(s)", rule.c_str()),
                      nullptr, busCallTimeout);
    // Read after the match is in place, so that no start between the two is missed.
    if (connection_->nameHasOwner(std::string(avahiService))) filter_->running = true;
  } catch (const DbusError& error) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error,
              "avahi.watch.unavailable: " + lineSafe(error.what()));
  }
}

}  // namespace vemora
