#pragma once

#include <gio/gio.h>

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostPlatform/SessionDictionaryFeed.hpp"
#include "MacHostPlatform/SessionDictionarySource.hpp"
#include "MacHostPlatform/linux/DbusConnection.hpp"

namespace vemora {

// logind's record of the host's login session, as a session dictionary:
// screen locked <- LockedHint; on the console <- Active, and the seat's active
// session is this one; login done <- State is "active" or "online".
//
// It is read once when the source starts (the constructor waits for that, so the
// first answer is already the real one), then again on logind's signals about the
// session or its seat (PropertiesChanged, Lock, Unlock), when logind comes or
// goes, and at every poll. Each reading is published to the feed, which answers
// queries without blocking. All D-Bus work runs on the source's own thread; the
// signals are seen by a filter on GDBus's own worker thread, which only asks that
// thread for a new reading.
//
// Without a session there is no dictionary. When the bus connection is lost (or
// cannot be made at all) the source ends its feed: the dictionary becomes none,
// so the state reads as unspecified, before every watcher ends.
class LogindSessionSource final : public SessionDictionarySource {
 public:
  explicit LogindSessionSource(std::optional<std::chrono::nanoseconds> pollInterval);
  // Ends the feed, so the watchers on this source's thread end before it stops.
  ~LogindSessionSource() override;
  LogindSessionSource(const LogindSessionSource&) = delete;
  LogindSessionSource& operator=(const LogindSessionSource&) = delete;

  std::shared_ptr<SessionDictionaryFeed> feed() const override { return feed_; }
  // The source's own thread.
  asio::any_io_executor executor() override { return thread_.executor(); }

 private:
  struct SignalFilter;

  // These run on thread_.
  void connect();
  void refresh();
  bool findSession();
  std::optional<SessionDictionary> readDictionary() const;
  void addMatch(const std::string& rule) const;
  void startPolling(std::chrono::nanoseconds interval);

  std::shared_ptr<SessionDictionaryFeed> feed_ = std::make_shared<SessionDictionaryFeed>();
  std::shared_ptr<SignalFilter> filter_;
  std::unique_ptr<DbusConnection> connection_;
  guint filterID_ = 0;
  std::string sessionPath_;
  std::string seatPath_;
  TaskHandle poll_;
  // Last: it stops, finishing the work already posted, before the rest goes.
  PlatformThread thread_;
};

}  // namespace vemora
