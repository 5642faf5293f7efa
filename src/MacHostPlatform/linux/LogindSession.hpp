#pragma once

#include <string>

#include "MacHostPlatform/linux/DbusConnection.hpp"

namespace vemora {

inline const std::string kLogindService = "org.freedesktop.login1";
inline const std::string kLogindManagerPath = "/org/freedesktop/login1";
inline const std::string kLogindManagerInterface = "org.freedesktop.login1.Manager";
inline const std::string kLogindSessionInterface = "org.freedesktop.login1.Session";
inline const std::string kLogindSeatInterface = "org.freedesktop.login1.Seat";

// The login session the host runs in: XDG_SESSION_ID when the session gave it,
// else the session logind finds for this process. Blocking, each call bounded by
// `timeout`; throws DbusError.
std::string currentLogindSessionID(const DbusConnection& connection,
                                   std::chrono::milliseconds timeout = DbusConnection::kDefaultTimeout);
// The same session's object path (logind escapes ids in paths, so it is asked).
std::string currentLogindSessionPath(const DbusConnection& connection,
                                     std::chrono::milliseconds timeout = DbusConnection::kDefaultTimeout);

}  // namespace vemora
