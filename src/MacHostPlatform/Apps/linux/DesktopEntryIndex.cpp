/*
 * Turns GIO's installed application list into DesktopEntry values and implements the index's
 * invalidation, its one-time change subscription and its per-reading lookup tables.
 * installedDesktopEntries() walks g_app_info_get_all() and keeps only entries backed by a desktop
 * file whose id and path are valid UTF-8. Reading::assign() rebuilds the id and path maps after
 * each read, and at() resolves a key through either map.
 */
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"

#include <gio/gdesktopappinfo.h>

#include "Base/Support/UniqueHandle.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

namespace vemora {

namespace {

using AppInfoOwner = UniqueHandle<GAppInfo, g_object_unref>;
using TextOwner = UniqueHandle<gchar, g_free>;

// GIO's null becomes nothing, so a missing value stays distinct from an empty one.
std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Nothing for an app info not backed by a desktop file, or lacking an id or a file path.
std::optional<DesktopEntry> desktopEntry(GAppInfo* info) {
  if (!G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  auto* desktopInfo = G_DESKTOP_APP_INFO(info);
  auto id = text(g_app_info_get_id(info));
  auto path = text(g_desktop_app_info_get_filename(desktopInfo));
  if (!id || !path) return std::nullopt;
  // The id, or the path, is what the phone names the application by and sends
  // back: one that is not UTF-8 could not travel there and back unchanged.
  if (validUtf8(*id) != *id || validUtf8(*path) != *path) return std::nullopt;
  // The returned string is a fresh allocation; TextOwner frees it after text() copies it into the
  // entry.
  TextOwner icon(g_desktop_app_info_get_string(desktopInfo, "Icon"));
  // Unlike the id and path, the name is repaired rather than rejected, and a missing name becomes
  // empty.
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
    // Owning each element's reference releases every app info once its entry is built or skipped,
    // so g_list_free() below frees only the list cells.
    AppInfoOwner info(G_APP_INFO(item->data));
    if (auto entry = desktopEntry(info.get())) entries.push_back(std::move(*entry));
  }
  g_list_free(all);
  return entries;
}

DesktopEntryIndex::DesktopEntryIndex(std::shared_ptr<GLibSignalInbox> changes, Reader read)
    : changes_(std::move(changes)), read_(std::move(read)) {}

void DesktopEntryIndex::invalidate() {
  withLock(mutex_, [&] { invalidated_ = true; });
}

void DesktopEntryIndex::subscribeOnce(GLibSignalInbox& changes) {
  // Only the first call subscribes; later calls return at once.
  if (std::exchange(subscribed_, true)) return;
  // GIO watches the data folders itself and says when what g_app_info_get_all()
  // lists may have changed; its monitor is made in the context it announces to.
  GAppInfoMonitor* monitor = changes.making([] { return g_app_info_monitor_get(); });
  changes.raiseOn(monitor, "changed", announced_);
  g_object_unref(monitor);
}

void DesktopEntryIndex::Reading::assign(std::vector<DesktopEntry> entries, std::uint64_t number) {
  entries_ = std::move(entries);
  number_ = number;
  // Cleared before rebuilding, so keys from the previous reading cannot point into the new list.
  positionById_.clear();
  positionByPath_.clear();
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    // try_emplace keeps the first position when keys repeat: entries with id "a" at positions 0
    // and 3 map "a" to 0.
    positionById_.try_emplace(entries_[position].id, position);
    positionByPath_.try_emplace(entries_[position].path, position);
  }
}

const DesktopEntry* DesktopEntryIndex::Reading::at(const std::unordered_map<std::string, std::size_t>& index,
                                                   const std::string& key) const {
  auto found = index.find(key);
  // The pointer stays valid only until the next assign() replaces entries_.
  return found == index.end() ? nullptr : &entries_[found->second];
}

}  // namespace vemora
