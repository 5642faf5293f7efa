#include "HostMenuApp/Services/linux/FileManager1Viewer.hpp"

#include <gio/gio.h>

#include <asio/post.hpp>
#include <chrono>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/linux/GioLaunchContext.hpp"
#include "MacHostPlatform/linux/DbusClient.hpp"
#include "MacHostPlatform/linux/DbusConnection.hpp"
#include "MacHostPlatform/linux/DbusError.hpp"

namespace vemora {

namespace {

// A file manager being started by the bus takes a moment; one that does not
// answer within this is given up on.
constexpr std::chrono::milliseconds callTimeout{5000};

// One blocking call on the session bus; the bus starts the file manager if needed.
void showItems(const char* uri) {
  DbusConnection bus(sessionBusAddress(), "the session bus");
  const gchar* uris[] = {uri, nullptr};
  GError* rawCallError = nullptr;
  VariantOwner reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(callTimeout.count()), nullptr, &rawCallError));
  GErrorOwner callError(rawCallError);
  if (!reply) throw DbusError("the file manager did not show the item: " + lineSafe(callError->message));
}

// GIO finds the default application for the URI's content type and starts it.
bool openWithDefaultHandler(const char* uri) {
  LaunchContextOwner context = launchContextForChildren();
  GError* rawError = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri, context.get(), &rawError);
  GErrorOwner error(rawError);
  if (!opened) {
    printLine(LogCategory::tray, LogSeverity::error, ConsoleStream::error,
              "file-manager.open.failed: " + (error ? lineSafe(error->message) : "no handler"));
  }
  return opened;
}

bool show(const std::filesystem::path& item) {
  GError* rawError = nullptr;
  GStringOwner uri(g_filename_to_uri(item.c_str(), nullptr, &rawError));
  GErrorOwner uriError(rawError);
  if (!uri) {
    printLine(LogCategory::tray, LogSeverity::error, ConsoleStream::error,
              "file-manager.show.failed: cannot make a file URI: " + lineSafe(uriError->message));
    return false;
  }
  try {
    showItems(uri.get());
    return true;
  } catch (const DbusError& error) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error,
              std::string("file-manager.show.failed: ") + error.what());
  }
  return openWithDefaultHandler(uri.get());
}

}  // namespace

FileManager1Viewer::FileManager1Viewer() : thread_("vemora-files") {}

void FileManager1Viewer::showItem(const std::filesystem::path& item, std::function<void(bool)> done) {
  asio::post(thread_.executor(), [item, done = std::move(done)] { done(show(item)); });
}

}  // namespace vemora
