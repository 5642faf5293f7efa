#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"

#include <gio/gdesktopappinfo.h>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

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

DesktopEntryIndex::DesktopEntryIndex(std::chrono::milliseconds reuseFor, Reader read)
    : reuseFor_(reuseFor), read_(std::move(read)) {}

void DesktopEntryIndex::readIfStale() {
  auto now = std::chrono::steady_clock::now();
  if (readAt_ && now - *readAt_ < reuseFor_) return;
  entries_ = read_();
  readAt_ = now;
  positionById_.clear();
  positionByPath_.clear();
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    positionById_.try_emplace(entries_[position].id, position);
    positionByPath_.try_emplace(entries_[position].path, position);
  }
}

std::optional<DesktopEntry> DesktopEntryIndex::entryAt(const std::unordered_map<std::string, std::size_t>& index,
                                                       const std::string& key) {
  return withLock(mutex_, [&]() -> std::optional<DesktopEntry> {
    readIfStale();
    auto found = index.find(key);
    if (found == index.end()) return std::nullopt;
    return entries_[found->second];
  });
}

std::vector<DesktopEntry> DesktopEntryIndex::entries() {
  return withLock(mutex_, [&] {
    readIfStale();
    return entries_;
  });
}

std::optional<DesktopEntry> DesktopEntryIndex::atPath(const std::string& path) {
  return entryAt(positionByPath_, path);
}

std::optional<DesktopEntry> DesktopEntryIndex::withId(const std::string& id) { return entryAt(positionById_, id); }

}  // namespace vemora
