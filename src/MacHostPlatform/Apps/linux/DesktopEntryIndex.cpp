#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"

#include <gio/gdesktopappinfo.h>

#include <algorithm>

#include "MacHostCore/Async/WithLock.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MacHostCore/Support/UniqueHandle.hpp"

namespace vemora {

namespace {

using AppInfoOwner = UniqueHandle<GAppInfo, g_object_unref>;
using TextOwner = UniqueHandle<gchar, g_free>;

std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<DesktopEntry> desktopEntry(GAppInfo* info) {
  if (!G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  auto* desktopInfo = G_DESKTOP_APP_INFO(info);
  auto id = text(g_app_info_get_id(info));
  auto path = text(g_desktop_app_info_get_filename(desktopInfo));
  if (!id || !path) return std::nullopt;
  // The id, or the path, is what the phone names the application by and sends
  // back: one that is not UTF-8 could not travel there and back unchanged.
  if (validUtf8(*id) != *id || validUtf8(*path) != *path) return std::nullopt;
  TextOwner icon(g_desktop_app_info_get_string(desktopInfo, "Icon"));
  return DesktopEntry{
      .id = std::move(*id),
      .path = std::move(*path),
      .name = validUtf8(text(g_app_info_get_name(info)).value_or("")),
      .startupWMClass = text(g_desktop_app_info_get_startup_wm_class(desktopInfo)),
      .icon = text(icon.get()),
      .noDisplay = g_desktop_app_info_get_nodisplay(desktopInfo) != FALSE,
  };
}

}  // namespace

std::vector<DesktopEntry> installedDesktopEntries() {
  GList* all = g_app_info_get_all();
  std::vector<DesktopEntry> entries;
  for (GList* item = all; item != nullptr; item = item->next) {
    AppInfoOwner info(G_APP_INFO(item->data));
    if (auto entry = desktopEntry(info.get())) entries.push_back(std::move(*entry));
  }
  g_list_free(all);
  return entries;
}

std::optional<DesktopEntry> desktopEntryAtPath(const std::vector<DesktopEntry>& entries, const std::string& path) {
  auto found =
      std::find_if(entries.begin(), entries.end(), [&path](const DesktopEntry& entry) { return entry.path == path; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

std::optional<DesktopEntry> desktopEntryWithId(const std::vector<DesktopEntry>& entries, const std::string& id) {
  auto found =
      std::find_if(entries.begin(), entries.end(), [&id](const DesktopEntry& entry) { return entry.id == id; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

std::vector<DesktopEntry> DesktopEntryIndex::entries() {
  return withLock(mutex_, [&] {
    auto now = std::chrono::steady_clock::now();
    if (!readAt_ || now - *readAt_ >= reuseFor_) {
      entries_ = installedDesktopEntries();
      readAt_ = now;
    }
    return entries_;
  });
}

std::optional<DesktopEntry> DesktopEntryIndex::atPath(const std::string& path) {
  return desktopEntryAtPath(entries(), path);
}

std::optional<DesktopEntry> DesktopEntryIndex::withId(const std::string& id) {
  return desktopEntryWithId(entries(), id);
}

}  // namespace vemora
