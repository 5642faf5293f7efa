/*
 * Asks the first session manager found on the session bus to show its own shut-down, restart or
 * log-out dialog. kSessionManagers lists each manager's service, path and interface, with one
 * method per dialog. show walks the list in order on the DbusClient's thread and calls the method
 * of the first manager whose name has an owner. An event with no dialog, or no manager on the bus,
 * throws DbusError.
 */
#include "MacHostPlatform/linux/SessionManagerDialogs.hpp"

#include <array>
#include <optional>

#include "MacHostPlatform/linux/DbusClient.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {

namespace {

// A method with its arguments in GVariant text form ("()" for none).
struct DialogMethod {
  const char* member;
  // Parsed with g_variant_new_parsed, so it must be a tuple in GVariant text form.
  const char* arguments;
};

struct SessionManager {
  const char* service;
  const char* path;
  const char* interface;
  DialogMethod shutdownDialog;
  DialogMethod restartDialog;
  DialogMethod logoutDialog;
};

// The array order is the order of preference: when several managers are on the bus, GNOME's is
// used.
constexpr std::array<SessionManager, 3> kSessionManagers = {{
    // Logout mode 0 asks the user to confirm.
    {"org.gnome.SessionManager",
     "/org/gnome/SessionManager",
     "org.gnome.SessionManager",
     {"Shutdown", "()"},
     {"Reboot", "()"},
     {"Logout", "(uint32 0,)"}},
    {"org.kde.LogoutPrompt",
     "/LogoutPrompt",
     "org.kde.LogoutPrompt",
     {"promptShutDown", "()"},
     {"promptReboot", "()"},
     {"promptLogout", "()"}},
    // Logout(show_dialog, allow_save): the dialog offers log out, restart and shut down.
    {"org.xfce.SessionManager",
     "/org/xfce/SessionManager",
     "org.xfce.Session.Manager",
     {"Logout", "(true, true)"},
     {"Logout", "(true, true)"},
     {"Logout", "(true, true)"}},
}};

DialogMethod dialogMethod(const SessionManager& manager, LoginwindowAppleEvent event) {
  switch (event) {
    case LoginwindowAppleEvent::showShutdownDialog:
      return manager.shutdownDialog;
    case LoginwindowAppleEvent::showRestartDialog:
      return manager.restartDialog;
    case LoginwindowAppleEvent::logout:
      return manager.logoutDialog;
    default:
      // Any event without a dialog, such as shutdown, ends here.
      throw DbusError("no session manager dialog asks for " + caseName(event));
  }
}

std::string managerNames() {
  std::string names;
  // For example, the list joins as "org.gnome.SessionManager, org.kde.LogoutPrompt,
  // org.xfce.SessionManager".
  for (const auto& manager : kSessionManagers) names += (names.empty() ? "" : ", ") + std::string(manager.service);
  return names;
}

}  // namespace

SessionManagerDialogs::SessionManagerDialogs()
    : sessionBus_(std::make_unique<DbusClient>(ThreadName("vemora-session"), sessionBusAddress, "the session bus")) {}

SessionManagerDialogs::~SessionManagerDialogs() = default;

asio::awaitable<void> SessionManagerDialogs::show(LoginwindowAppleEvent event) {
  auto request = [event](const DbusConnection& connection) {
    for (const auto& manager : kSessionManagers) {
      // Managers that are not running are skipped. Only the first one running is called, since a
      // failing call throws out of the loop.
      if (!connection.nameHasOwner(manager.service)) continue;
      DialogMethod method = dialogMethod(manager, event);
      connection.call({manager.service, manager.path, manager.interface, method.member},
                      g_variant_new_parsed(method.arguments), nullptr);
      return;
    }
    // Reached only when none of the listed names has an owner.
    throw DbusError("no session manager answers on the session bus (asked for " + managerNames() + ")");
  };
  co_await sessionBus_->run(std::move(request));
}

}  // namespace vemora
