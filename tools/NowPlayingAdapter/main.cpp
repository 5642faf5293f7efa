// vemora-now-playing-adapter --stream
//
// Prints what the desktop's MPRIS players are playing, one JSON line per change
// on standard output: {"type":"data","diff":false,"payload":{...}}, an empty
// payload when no player is there. When changes come faster than the output is
// read, the lines in between are left out: the next line shows the latest state.
// Runs until it is terminated, its parent goes, the session bus closes (status 1)
// or its output is closed (status 0).

#include <gio/gio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Base/Support/ConsoleLines.hpp"
#include "LatestLineOutput.hpp"
#include "MprisPlayerSet.hpp"

namespace {

constexpr std::string_view playerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* playerPath = "/org/mpris/MediaPlayer2";
constexpr int callTimeoutMs = 1000;

struct Adapter;
std::string currentLine(Adapter& adapter);

struct Adapter {
  GDBusConnection* bus = nullptr;
  MprisPlayerSet players;
  MprisArtworkReader artwork;
  LatestLineOutput output{STDOUT_FILENO, [this] { return currentLine(*this); },
                          // Nobody reads any more: the host has gone.
                          [] { std::exit(0); }};
};

// A synchronous call; none when it fails (the player may have just left).
SharedVariant call(Adapter& adapter, const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const char* replyType) {
  GVariant* reply =
      g_dbus_connection_call_sync(adapter.bus, destination, path, interface, method, parameters,
                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
  return reply != nullptr ? shareVariant(reply) : nullptr;
}

SharedVariant busCall(Adapter& adapter, const char* method, GVariant* parameters, const char* replyType) {
  return call(adapter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
              replyType);
}

// Reads the player's name owner, process and properties afresh. Synchronous, so
// only as often as a line is built: a player whose signals ask for it faster
// than its answers come is read once for all of them.
void refresh(Adapter& adapter, const std::string& name) {
  auto owner = busCall(adapter, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  if (!owner) {
    adapter.players.remove(name);
    return;
  }
  MprisPlayer player;
  const gchar* ownerName = nullptr;
  g_variant_get(owner.get(), "(&s)", &ownerName);
  player.owner = ownerName;
  if (auto pid = busCall(adapter, "GetConnectionUnixProcessID", g_variant_new("(s)", ownerName), "(u)")) {
    guint32 value = 0;
    g_variant_get(pid.get(), "(u)", &value);
    player.processID = value;
  }
  if (auto entry = call(adapter, name.c_str(), playerPath, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), "(v)")) {
    GVariant* value = nullptr;
    g_variant_get(entry.get(), "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) player.desktopEntry = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  if (auto all = call(adapter, name.c_str(), playerPath, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), "(a{sv})")) {
    GVariant* dictionary = g_variant_get_child_value(all.get(), 0);
    GVariantIter iterator;
    g_variant_iter_init(&iterator, dictionary);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iterator, "{&sv}", &key, &value))
      player.properties[key] = SharedVariant(value, GVariantUnref());
    g_variant_unref(dictionary);
  }
  adapter.players.put(name, std::move(player));
}

void printDiagnostic(const std::string& line) {
  vemora::printLine(vemora::LogCategory::media, vemora::LogSeverity::error, vemora::ConsoleStream::error, line);
}

// The adapter's output, not a diagnostic, for the players as they are now.
std::string currentLine(Adapter& adapter) {
  for (const auto& name : adapter.players.staleNames()) refresh(adapter, name);
  std::string line = "{\"type\":\"data\",\"diff\":false,\"payload\":";
  line += adapter.players.payload(adapter.artwork).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '}';
  return line;
}

void onNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto& adapter = *static_cast<Adapter*>(data);
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (!std::string_view(name).starts_with(playerPrefix)) return;
  if (*newOwner == '\0') {
    adapter.players.remove(name);
  } else {
    adapter.players.markStale(name);
  }
  adapter.output.changed();
}

void onPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto& adapter = *static_cast<Adapter*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
  // Signals come from the player's unique name; each is mapped to its players.
  for (const auto& name : adapter.players.namesOwnedBy(sender)) {
    bool partial =
        std::strcmp(interface, "org.mpris.MediaPlayer2.Player") == 0 && g_variant_n_children(invalidated) == 0;
    if (partial) {
      adapter.players.update(name, changed);
    } else {
      adapter.players.markStale(name);
    }
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  adapter.output.changed();
}

void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer) {
  printDiagnostic("vemora-now-playing-adapter: the session bus closed");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--stream") != 0) {
    printDiagnostic("usage: vemora-now-playing-adapter --stream");
    return 2;
  }
  // The host starts us; we end with it, even when it could not end us itself.
  pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 0;
  // A closed output is an error of the write, which ends us with status 0.
  std::signal(SIGPIPE, SIG_IGN);

  Adapter adapter;
  GError* error = nullptr;
  adapter.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (adapter.bus == nullptr) {
    printDiagnostic(std::string("vemora-now-playing-adapter: no session bus: ") + error->message);
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(adapter.bus, FALSE);
  g_signal_connect(adapter.bus, "closed", G_CALLBACK(onBusClosed), nullptr);

  // Watch before listing, so that no player is missed in between.
  g_dbus_connection_signal_subscribe(adapter.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", "org.mpris.MediaPlayer2",
                                     G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onNameOwnerChanged, &adapter, nullptr);
  g_dbus_connection_signal_subscribe(adapter.bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                     playerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, &adapter,
                                     nullptr);
  if (auto names = busCall(adapter, "ListNames", nullptr, "(as)")) {
    GVariantIter* iterator = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names.get(), "(as)", &iterator);
    while (g_variant_iter_next(iterator, "&s", &name)) {
      if (std::string_view(name).starts_with(playerPrefix)) adapter.players.markStale(name);
    }
    g_variant_iter_free(iterator);
  }
  adapter.output.changed();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
