#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/linux/DbusConnection.hpp"

namespace vemora {

// One message bus reached from a platform thread of its own, so that blocking
// D-Bus calls never hold the caller's threads. Connects on first use, and again
// after the bus connection was lost.
class DbusClient {
 public:
  // `address` is asked at every connection attempt and may throw DbusError to
  // refuse; `busName` ("the system bus") names the bus in failures.
  DbusClient(ThreadName threadName, std::function<std::string()> address, std::string busName);

  // Runs `fn(const DbusConnection&)` on the client's thread; resumes the caller on
  // its own executor with fn's result or exception (DbusError for a bus failure).
  template <class Fn>
  auto run(Fn fn) {
    return thread_.run([this, fn = std::move(fn)] { return fn(connection()); });
  }

 private:
  const DbusConnection& connection();

  std::function<std::string()> address_;
  std::string busName_;
  std::unique_ptr<DbusConnection> connection_;  // used on thread_ only
  // Last: it stops, finishing the work already posted, before the connection goes.
  PlatformThread thread_;
};

// The session bus's address, without starting a bus where none runs.
std::string sessionBusAddress();

}  // namespace vemora
