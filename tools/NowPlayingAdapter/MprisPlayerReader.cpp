/*
 * Reads each MPRIS player through a chain of asynchronous D-Bus calls: the name's owner, that
 * owner's process id, the DesktopEntry property and then all Player properties, each answer
 * handled by take(), which sends the next call. A heap Reading carries the name, step and partial
 * player through the chain, held by GLib as user data between ask() and onAnswer(). Three name
 * sets track the work: unread_ for listed names not yet read, reading_ for names with a chain out,
 * and again_ for names asked for during one. One cancellable shared by every call lets the
 * destructor drop all answers still out.
 */
#include "MprisPlayerReader.hpp"

#include <string_view>

namespace {

constexpr std::string_view playerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* playerPath = "/org/mpris/MediaPlayer2";
constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* properties = "org.freedesktop.DBus.Properties";
// A player that does not answer within this is read without what it did not
// answer: a hung player holds up no line for long, the first one included.
constexpr int callTimeoutMs = 1000;

// The answer of a finished call, owned; none when the call failed.
SharedVariant answer(GObject* source, GAsyncResult* result, bool& cancelled) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A cancelled call is told apart from other failures because only then may the reader already be
  // destroyed.
  cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // A failed call gives null, which take() reads as an unknown part, or as a gone player at the
  // owner step.
  return reply != nullptr ? SharedVariant(reply, GVariantUnref()) : nullptr;
}

}  // namespace

struct MprisPlayerReader::Reading {
  MprisPlayerReader* reader;
  std::string name;
  Step step = Step::owner;
  MprisPlayer player;
};

MprisPlayerReader::MprisPlayerReader(GDBusConnection* bus, MprisPlayerSet& players, std::function<void()> changed)
    : bus_(bus), players_(players), changed_(std::move(changed)), cancellable_(g_cancellable_new()) {}

MprisPlayerReader::~MprisPlayerReader() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void MprisPlayerReader::readAll() {
  listing_ = true;
  g_dbus_connection_call(bus_, busName, busPath, busName, "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable_, onListing, this);
}

void MprisPlayerReader::onListing(GObject* source, GAsyncResult* result, gpointer reader) {
  bool cancelled = false;
  SharedVariant names = answer(source, result, cancelled);
  // Returns before touching the reader, which the cancellation means is gone.
  if (cancelled) return;
  auto& self = *static_cast<MprisPlayerReader*>(reader);
  self.listing_ = false;
  if (names) {
    GVariantIter* iterator = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names.get(), "(as)", &iterator);
    while (g_variant_iter_next(iterator, "&s", &name)) {
      if (!std::string_view(name).starts_with(playerPrefix)) continue;
      // Added before read(), so listed() stays false until end() takes the name out again.
      self.unread_.insert(name);
      self.read(name);
    }
    g_variant_iter_free(iterator);
  }
  // Runs even when the listing failed; no name is then unread, so listed() is true and the first
  // line can go out.
  self.changed_();
}

void MprisPlayerReader::read(const std::string& name) {
  // Marked before the duplicate check, so a request merged into a later reading still counts from
  // now.
  players_.markStale(name);
  if (!reading_.insert(name).second) {
    again_.insert(name);
    return;
  }
  auto reading = std::make_unique<Reading>(Reading{.reader = this, .name = name, .step = Step::owner, .player = {}});
  ask(std::move(reading), busName, busPath, busName, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
}

void MprisPlayerReader::ask(std::unique_ptr<Reading> reading, const char* destination, const char* path,
                            const char* interface, const char* method, GVariant* parameters, const char* replyType) {
  g_dbus_connection_call(bus_, destination, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
                         G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable_, onAnswer, reading.release());
}

void MprisPlayerReader::onAnswer(GObject* source, GAsyncResult* result, gpointer reading) {
  // Owned first, so a cancelled answer still frees the Reading.
  std::unique_ptr<Reading> owned(static_cast<Reading*>(reading));
  bool cancelled = false;
  SharedVariant reply = answer(source, result, cancelled);
  // Cancelled: the reader is gone.
  if (!cancelled) owned->reader->take(std::move(owned), reply.get());
}

// One answer in; the next call out, or the reading's end. A player that has no
// owner any more is gone; any other answer that fails leaves its part unknown.
void MprisPlayerReader::take(std::unique_ptr<Reading> reading, GVariant* reply) {
  MprisPlayer& player = reading->player;
  const char* name = reading->name.c_str();
  switch (reading->step) {
    case Step::owner: {
      if (reply == nullptr) return end(std::move(reading), false);
      const gchar* owner = nullptr;
      g_variant_get(reply, "(&s)", &owner);
      player.owner = owner;
      reading->step = Step::process;
      // The process id is asked of the bus by the owner's unique name.
      return ask(std::move(reading), busName, busPath, busName, "GetConnectionUnixProcessID",
                 g_variant_new("(s)", owner), "(u)");
    }
    case Step::process: {
      if (reply != nullptr) {
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        player.processID = value;
      }
      reading->step = Step::desktopEntry;
      return ask(std::move(reading), name, playerPath, properties, "Get",
                 g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), "(v)");
    }
    case Step::desktopEntry: {
      if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // A DesktopEntry of another type leaves it unknown.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          player.desktopEntry = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      reading->step = Step::properties;
      return ask(std::move(reading), name, playerPath, properties, "GetAll",
                 g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), "(a{sv})");
    }
    case Step::properties: {
      if (reply != nullptr) {
        GVariant* dictionary = g_variant_get_child_value(reply, 0);
        GVariantIter iterator;
        g_variant_iter_init(&iterator, dictionary);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&iterator, "{&sv}", &key, &value)) {
          // Each value's reference from the iterator passes to the shared pointer.
          player.properties[key] = SharedVariant(value, GVariantUnref());
        }
        g_variant_unref(dictionary);
      }
      return end(std::move(reading), true);
    }
  }
}

// The player goes into the set at once, on its last answer: a signal it sent
// after that answer finds it there, and one it sent before is in the answer.
void MprisPlayerReader::end(std::unique_ptr<Reading> reading, bool found) {
  // Copied because the Reading is freed below before the name sets are updated.
  const std::string name = reading->name;
  if (found) {
    players_.put(name, std::move(reading->player));
  } else {
    players_.remove(name);
  }
  reading.reset();
  unread_.erase(name);
  reading_.erase(name);
  // Each set is cleared of the name before read() runs, so the new reading passes the duplicate
  // check.
  if (again_.erase(name) != 0) read(name);
  changed_();
}
