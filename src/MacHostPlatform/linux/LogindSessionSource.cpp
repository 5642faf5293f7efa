/*
 * Reads logind's properties for the host's session over the system bus and publishes each reading
 * to a feed as a session dictionary. The constructor posts connect, a first refresh and optional
 * polling to thread_, and blocks until they finish. After that, refresh runs on thread_ again for
 * each signal the GDBus filter sees and at each poll tick. findSession runs until it succeeds,
 * storing the session and seat paths and subscribing to their signals, and readDictionary reads
 * them on every refresh. A failed connect or a closed connection ends the feed, and the destructor
 * clears the filter's callback before anything else.
 */
#include "MacHostPlatform/linux/LogindSessionSource.hpp"

#include <asio/post.hpp>
#include <future>
#include <mutex>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"
#include "MacHostPlatform/linux/LogindSession.hpp"
#include "MacHostPlatform/linux/SystemBusGuard.hpp"

namespace vemora {

namespace {

// Readings are small; a bus that does not answer within this is treated as
// having no answer, rather than holding the source up.
constexpr std::chrono::seconds kReadTimeout{5};

// The bus daemon's own name: the filter uses it to tell the daemon's signals apart, and addMatch
// sends its AddMatch calls there.
const char* const kBusService = "org.freedesktop.DBus";

// The lookup is typed, so a key that is absent or holds another type gives none rather than a
// wrong value.
std::optional<std::string> stringEntry(GVariant* dictionary, const char* key) {
  VariantOwner value(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  // The string is copied into std::string before the VariantOwner releases the value it points
  // into.
  return g_variant_get_string(value.get(), nullptr);
}

std::optional<bool> booleanEntry(GVariant* dictionary, const char* key) {
  VariantOwner value(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_BOOLEAN));
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get());
}

// The object path of an (so) pair (a session's seat, a seat's active session).
std::string pairPath(GVariant* pair) {
  const gchar* path = nullptr;
  // "&s&o" borrows pointers into the pair, so the path is copied into the returned string while
  // the pair is still alive.
  g_variant_get(pair, "(&s&o)", nullptr, &path);
  return path;
}

std::string pairName(GVariant* pair) {
  const gchar* name = nullptr;
  g_variant_get(pair, "(&s&o)", &name, nullptr);
  return name;
}

}  // namespace

// What the GDBus worker thread shares with the source: it may still be running a
// filter call while the source goes, so it only ever asks through this.
struct LogindSessionSource::SignalFilter {
  std::mutex mutex;
  std::function<void()> requestRefresh;  // empty once the source is going

  // Runs on GDBus's worker thread. Holding the mutex means the destructor cannot clear
  // requestRefresh during the call, so no refresh is posted once teardown has begun.
  void signalArrived() {
    withLock(mutex, [&] {
      if (requestRefresh) requestRefresh();
    });
  }

  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Every message is passed on unchanged; the filter only watches.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    // The bus's own greetings (NameAcquired) say nothing about logind.
    const gchar* sender = g_dbus_message_get_sender(message);
    const gchar* member = g_dbus_message_get_member(message);
    bool fromBus = sender && std::string(sender) == kBusService;
    // Any signal not sent by the daemon counts, and so does the daemon's NameOwnerChanged. The
    // AddMatch rules decide which such signals reach the connection.
    if (!fromBus || (member && std::string(member) == "NameOwnerChanged")) {
      (*static_cast<std::shared_ptr<SignalFilter>*>(data))->signalArrived();
    }
    return message;
  }

  // GDBus calls this when the filter is removed. It drops the heap copy of the shared_ptr that
  // kept the SignalFilter alive for the worker thread.
  static void release(gpointer data) { delete static_cast<std::shared_ptr<SignalFilter>*>(data); }
};

LogindSessionSource::LogindSessionSource(std::optional<std::chrono::nanoseconds> pollInterval)
    : filter_(std::make_shared<SignalFilter>()), thread_("vemora-lock") {
  // The refresh is posted rather than run, so D-Bus calls stay on thread_ and never run on GDBus's
  // worker thread.
  filter_->requestRefresh = [this] { asio::post(thread_.executor(), [this] { refresh(); }); };
  std::promise<void> firstReading;
  // The lambda holds firstReading by reference; the wait at the end of the constructor keeps it
  // alive until set_value.
  asio::post(thread_.executor(), [this, pollInterval, &firstReading] {
    connect();
    refresh();
    // Polling starts only when there is a connection; without one, connect has already ended the
    // feed.
    if (pollInterval && connection_) startPolling(*pollInterval);
    firstReading.set_value();
  });
  firstReading.get_future().wait();
}

LogindSessionSource::~LogindSessionSource() {
  // Cleared first, so that no signal can post a refresh from here on.
  withLock(filter_->mutex, [&] { filter_->requestRefresh = nullptr; });
  poll_.cancel();
  // Posted rather than done here, because connection_ is touched only on thread_.
  asio::post(thread_.executor(), [this] {
    if (connection_) g_dbus_connection_remove_filter(connection_->get(), filterID_);
    connection_.reset();
  });
  feed_->end();
}

void LogindSessionSource::connect() {
  try {
    // If the bus cannot be reached, the feed ends at once and connection_ stays null, so refresh
    // returns early and no polling starts.
    connection_ = std::make_unique<DbusConnection>(systemBusAddress(), "the system bus");
  } catch (const DbusError&) {
    feed_->end();
    return;
  }
  // The filter gets a heap copy of the shared_ptr, freed by SignalFilter::release, so the
  // SignalFilter lives as long as GDBus holds the filter.
  filterID_ = g_dbus_connection_add_filter(connection_->get(), SignalFilter::onMessage,
                                           new std::shared_ptr<SignalFilter>(filter_), SignalFilter::release);
  try {
    // Matches owner changes of the logind name only, so logind starting or stopping brings a
    // refresh.
    addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='" +
        kLogindService + "'");
  } catch (const DbusError&) {
    // Without it logind's restarts are only noticed at the next poll.
  }
}

void LogindSessionSource::refresh() {
  if (!connection_) return;
  std::optional<SessionDictionary> dictionary;
  try {
    // The session is looked up only until it is found; after that sessionPath_ is reused. If a
    // call throws, dictionary stays none.
    if (!sessionPath_.empty() || findSession()) dictionary = readDictionary();
  } catch (const DbusError&) {
    // Logind is away or the session has gone: nothing can be told now.
  }
  // Checked after the read, because a failed call may be the first sign that the connection has
  // closed. The source then stops for good instead of publishing.
  if (connection_->isClosed()) {
    g_dbus_connection_remove_filter(connection_->get(), filterID_);
    connection_.reset();
    poll_.cancel();
    feed_->end();
    return;
  }
  // None is published too, when no session was found or the read threw.
  feed_->publish(std::move(dictionary));
}

bool LogindSessionSource::findSession() {
  std::string sessionPath;
  try {
    // A failure here means there is no session now. Returning false makes refresh publish none and
    // try again next time. Throws from property or addMatch below reach refresh's catch with
    // sessionPath_ still empty, so the lookup starts over.
    sessionPath = currentLogindSessionPath(*connection_, kReadTimeout);
  } catch (const DbusError&) {
    return false;
  }
  VariantOwner seat = connection_->property(kLogindService, sessionPath, kLogindSessionInterface, "Seat",
                                            G_VARIANT_TYPE("(so)"), kReadTimeout);
  std::string seatPath = pairPath(seat.get());
  addMatch("type='signal',sender='" + kLogindService + "',path='" + sessionPath + "'");
  // "/" is the seat path of a session without a seat. No seat match is added, and seatPath_ is
  // left empty, which readDictionary takes to mean not on the console.
  if (seatPath != "/") addMatch("type='signal',sender='" + kLogindService + "',path='" + seatPath + "'");
  // The paths are stored only after every call above has succeeded.
  sessionPath_ = sessionPath;
  seatPath_ = seatPath == "/" ? "" : seatPath;
  return true;
}

std::optional<SessionDictionary> LogindSessionSource::readDictionary() const {
  // One GetAll call reads all of the session's properties at once.
  VariantOwner reply =
      connection_->call({kLogindService, sessionPath_, "org.freedesktop.DBus.Properties", "GetAll"},
                        g_variant_new("(s)", kLogindSessionInterface.c_str()), G_VARIANT_TYPE("(a{sv})"), kReadTimeout);
  VariantOwner properties(g_variant_get_child_value(reply.get(), 0));
  SessionDictionary dictionary;
  if (auto locked = booleanEntry(properties.get(), "LockedHint")) dictionary[kSessionScreenIsLockedKey] = *locked;
  if (auto state = stringEntry(properties.get(), "State")) {
    // For example, State "closing" gives login done false, and an absent State leaves the key out.
    dictionary[kSessionLoginDoneKey] = *state == "active" || *state == "online";
  }
  if (auto active = booleanEntry(properties.get(), "Active")) {
    bool onConsole = false;
    std::optional<std::string> id = stringEntry(properties.get(), "Id");
    // On the console needs three things: Active true, an Id, and a seat whose ActiveSession names
    // that Id. Otherwise the key is false, and it is set only when Active is present.
    if (*active && id && !seatPath_.empty()) {
      VariantOwner seatSession = connection_->property(kLogindService, seatPath_, kLogindSeatInterface, "ActiveSession",
                                                       G_VARIANT_TYPE("(so)"), kReadTimeout);
      onConsole = pairName(seatSession.get()) == *id;
    }
    dictionary[kSessionOnConsoleKey] = onConsole;
  }
  return dictionary;
}

void LogindSessionSource::addMatch(const std::string& rule) const {
  // The null reply type leaves the reply unchecked.
  connection_->call({kBusService, "/org/freedesktop/DBus", kBusService, "AddMatch"}, g_variant_new("(s)", rule.c_str()),
                    nullptr, kReadTimeout);
}

void LogindSessionSource::startPolling(std::chrono::nanoseconds interval) {
  poll_ = spawnTask(thread_.executor(), [this, interval](TaskHandle task) -> asio::awaitable<void> {
    for (;;) {
      bool slept = co_await sleepFor(interval, task);
      // sleepFor returns false when poll_ is cancelled, which ends the loop; otherwise each tick
      // refreshes on thread_.
      if (!slept) break;
      refresh();
    }
  });
}

}  // namespace vemora
