#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Base/Async/PlatformThread.hpp"

namespace vemora {

class DbusConnection;

// Whether the Avahi daemon holds its name on the system bus, kept current from
// the bus's own NameOwnerChanged signals, so that the application notices the
// daemon starting without being asked.
//
// The bus is reached from a thread of the watch's own, which connects, listens
// and reads the first state without holding up its maker. The signals are seen
// by a filter on GDBus's worker thread. Without a system bus there is nothing to
// watch: the daemon counts as not running.
class AvahiDaemonWatch {
 public:
  // `appeared` is called on GDBus's worker thread each time the daemon takes its
  // name, never after the watch has gone.
  explicit AvahiDaemonWatch(std::function<void()> appeared);
  ~AvahiDaemonWatch();
  AvahiDaemonWatch(const AvahiDaemonWatch&) = delete;
  AvahiDaemonWatch& operator=(const AvahiDaemonWatch&) = delete;

  // As last seen on the bus; false until the first state has been read.
  bool isRunning() const;

 private:
  struct Filter;

  // On thread_.
  void connect();

  std::shared_ptr<Filter> filter_;
  std::unique_ptr<DbusConnection> connection_;
  // GDBus's id of the filter; 0 while none is added.
  unsigned filterID_ = 0;
  // Last: it stops, finishing the work already posted, before the rest goes.
  PlatformThread thread_;
};

}  // namespace vemora
