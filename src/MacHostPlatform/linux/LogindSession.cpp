/*
 * Finds this process's logind session, preferring XDG_SESSION_ID and otherwise asking logind's
 * manager which session holds the process id. The id comes from that session's Id property and the
 * path from GetSession. Each query is bounded by the caller's timeout.
 */
#include "MacHostPlatform/linux/LogindSession.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vemora {

namespace {

std::optional<std::string> sessionIDFromEnvironment() {
  const char* id = std::getenv("XDG_SESSION_ID");
  // An unset or empty variable counts as absent, so the lookup falls back to logind.
  if (!id || !*id) return std::nullopt;
  return id;
}

std::string pathFromReply(const VariantOwner& reply) {
  const gchar* path = nullptr;
  // The "&o" format borrows the string from the reply, so it is copied into the returned
  // std::string before the reply is released.
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

std::string sessionPathByPID(const DbusConnection& connection, std::chrono::milliseconds timeout) {
  return pathFromReply(connection.call({kLogindService, kLogindManagerPath, kLogindManagerInterface, "GetSessionByPID"},
                                       g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
                                       timeout));
}

}  // namespace

std::string currentLogindSessionID(const DbusConnection& connection, std::chrono::milliseconds timeout) {
  if (auto id = sessionIDFromEnvironment()) return *id;
  VariantOwner id = connection.property(kLogindService, sessionPathByPID(connection, timeout), kLogindSessionInterface,
                                        "Id", G_VARIANT_TYPE_STRING, timeout);
  return g_variant_get_string(id.get(), nullptr);
}

std::string currentLogindSessionPath(const DbusConnection& connection, std::chrono::milliseconds timeout) {
  auto id = sessionIDFromEnvironment();
  if (!id) return sessionPathByPID(connection, timeout);
  return pathFromReply(connection.call({kLogindService, kLogindManagerPath, kLogindManagerInterface, "GetSession"},
                                       g_variant_new("(s)", id->c_str()), G_VARIANT_TYPE("(o)"), timeout));
}

}  // namespace vemora
