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
#include <optional>
#include <string>
#include <string_view>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/SessionBusAddress.hpp"
#include "LatestLineOutput.hpp"
#include "MprisPlayerReader.hpp"
#include "MprisPlayerSet.hpp"
#include "NonBlockingOutput.hpp"

namespace {

constexpr std::string_view playerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* playerPath = "/org/mpris/MediaPlayer2";

struct Adapter;
std::string currentLine(Adapter& adapter);

struct Adapter {
  MprisPlayerSet players;
  MprisArtworkReader artwork;
  LatestLineOutput output{nonBlockingOutput(STDOUT_FILENO), [this] { return currentLine(*this); },
                          // Nobody reads any more: the host has gone.
                          [] { std::exit(0); }};
  std::optional<MprisPlayerReader> reader;
  // The first line waits until the players on the bus at the start are read: a
  // line without them would tell the host that nothing plays.
  bool started = false;
};

void announce(Adapter& adapter) {
  if (!adapter.started && !adapter.reader->listed()) return;
  adapter.started = true;
  adapter.output.changed();
}

void printDiagnostic(const std::string& line) {
  vemora::printLine(vemora::LogCategory::media, vemora::LogSeverity::error, vemora::ConsoleStream::error, line);
}

// The adapter's output, not a diagnostic, for the players as they are now.
std::string currentLine(Adapter& adapter) {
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
  // A player gone leaves at once; a reading of it under way, or one that
  // appeared, finds out anew whom the name belongs to.
  if (*newOwner == '\0') adapter.players.remove(name);
  adapter.reader->read(name);
  announce(adapter);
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
      adapter.reader->read(name);
    }
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  announce(adapter);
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

  // The bus the environment names, never GLib's lookup: without one named, it
  // starts a bus through dbus-launch on the X display, which outlives us.
  const std::optional<std::string> address = vemora::sessionBusAddressFromEnvironment();
  if (!address) {
    printDiagnostic("vemora-now-playing-adapter: " + std::string(vemora::noSessionBusReason));
    return 1;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    printDiagnostic("vemora-now-playing-adapter: no session bus: " + vemora::lineSafe(error->message));
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(onBusClosed), nullptr);

  Adapter adapter;
  adapter.reader.emplace(bus, adapter.players, [&adapter] { announce(adapter); });
  // Watch before listing, so that no player is missed in between.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", "org.mpris.MediaPlayer2",
                                     G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onNameOwnerChanged, &adapter, nullptr);
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", playerPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, &adapter, nullptr);
  adapter.reader->readAll();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
