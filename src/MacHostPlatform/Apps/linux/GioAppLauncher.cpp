/*
 * Builds a GIO app info from the desktop file, launches it with the launch context for child
 * processes, and turns either failure into a GioLaunchError carrying GIO's message when GIO gave
 * one.
 */
#include "MacHostPlatform/Apps/linux/GioAppLauncher.hpp"

#include <gio/gdesktopappinfo.h>

#include "Base/Support/UniqueHandle.hpp"
#include "Base/linux/GioLaunchContext.hpp"

namespace vemora {

void launchDesktopEntry(const std::string& desktopFilePath) {
  UniqueHandle<GDesktopAppInfo, g_object_unref> info(g_desktop_app_info_new_from_filename(desktopFilePath.c_str()));
  if (!info) throw GioLaunchError("The application entry " + desktopFilePath + " cannot be launched.");
  LaunchContextOwner context = launchContextForChildren();
  GError* rawError = nullptr;
  gboolean launched = g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), &rawError);
  // Taken into ownership before the check, so the GError is freed whether or not the throw
  // follows.
  UniqueHandle<GError, g_error_free> error(rawError);
  if (!launched) {
    throw GioLaunchError(error ? error->message : "The application could not be launched.");
  }
}

}  // namespace vemora
