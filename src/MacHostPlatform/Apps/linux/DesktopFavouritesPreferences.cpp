#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"

#include <fcntl.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/HomeFolder.hpp"
#include "Base/Support/RegularFile.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Apps/FileURL.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

// A favourites list is a few dozen short lines; more than this is not one.
constexpr std::size_t maxListFileBytes = 64 * 1024;

using SchemaOwner = UniqueHandle<GSettingsSchema, g_settings_schema_unref>;
using SchemaKeyOwner = UniqueHandle<GSettingsSchemaKey, g_settings_schema_key_unref>;
using SettingsOwner = UniqueHandle<GSettings, g_object_unref>;
using StringListOwner = UniqueHandle<gchar*, g_strfreev>;
using GFileOwner = UniqueHandle<GFile, g_object_unref>;

// GNOME Shell's favourites setting; nothing when its schema is not installed or
// holds no list of ids.
SchemaOwner shellFavouritesSchema(const std::string& schemaId) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  SchemaOwner schema(g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "favorite-apps")) return nullptr;
  SchemaKeyOwner key(g_settings_schema_get_key(schema.get(), "favorite-apps"));
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()), G_VARIANT_TYPE_STRING_ARRAY)) {
    return nullptr;
  }
  return schema;
}

std::vector<std::string> shellFavourites(GSettings* settings) {
  StringListOwner ids(g_settings_get_strv(settings, "favorite-apps"));
  std::vector<std::string> result;
  for (gchar** id = ids.get(); id != nullptr && *id != nullptr; ++id) result.emplace_back(*id);
  return result;
}

// A list file's favourites, from its first part; none when it is missing,
// unreadable or not a regular file (a FIFO would wait for a writer for ever).
std::vector<std::string> listedFavourites(const std::filesystem::path& path) {
  try {
    auto file = RegularFile::open(path, O_RDONLY);
    if (!file) return {};
    Bytes text = file->read(maxListFileBytes);
    return DesktopFavouritesPreferences::favouriteIdsFromList(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::filesystem::filesystem_error&) {
    return {};
  }
}

nlohmann::json tile(const DesktopEntry& entry) {
  nlohmann::json tileData = {{"bundle-identifier", entry.id}, {"file-label", entry.name}};
  if (auto url = FileURL::fromPath(entry.path)) tileData["file-data"] = {{"_CFURLString", url->absoluteString()}};
  return {{"tile-type", "file-tile"}, {"tile-data", std::move(tileData)}};
}

nlohmann::json tiles(const std::vector<std::string>& ids, const DesktopEntryIndex::Reading& installed) {
  auto tiles = nlohmann::json::array();
  for (const auto& id : ids) {
    if (const DesktopEntry* entry = installed.withId(id)) tiles.push_back(tile(*entry));
  }
  return tiles;
}

}  // namespace

// Where the favourite ids come from, read and watched on the platform thread and
// kept for callers on any thread until a change is announced.
class DesktopFavouritesPreferences::Source {
 public:
  Source(std::shared_ptr<GLibSignalInbox> changes, std::string shellSchema)
      : changes_(std::move(changes)), shellSchema_(std::move(shellSchema)) {}

  // Any thread, without blocking: the ids read last, unless a change was
  // announced since or they are not watched.
  std::optional<std::vector<std::string>> currentIds() {
    if (changes_->pending()) return std::nullopt;
    return withLock(mutex_, [&]() -> std::optional<std::vector<std::string>> {
      if (announced_->load()) return std::nullopt;
      return ids_;
    });
  }

  // On the platform thread: the ids, read again only when they may have changed.
  std::vector<std::string> ids() {
    watch();
    changes_->deliver();
    std::optional<std::vector<std::string>> kept = withLock(mutex_, [&]() -> std::optional<std::vector<std::string>> {
      // Cleared before the reading, so that a change during it is read next time.
      if (announced_->exchange(false) || !ids_) return std::nullopt;
      return ids_;
    });
    if (kept) return std::move(*kept);
    std::vector<std::string> ids = settings_ != nullptr ? shellFavourites(settings_) : listedFavourites(listFile_);
    // Unwatched ids are kept for nobody: every caller reads them again.
    if (watched_) withLock(mutex_, [&] { ids_ = ids; });
    return ids;
  }

 private:
  void watch() {
    if (!std::exchange(subscribed_, true)) {
      if (SchemaOwner schema = shellFavouritesSchema(shellSchema_)) {
        // The inbox holds the settings object from here on. It announces a change
        // only of a key read since the handler was connected: ids() reads next.
        settings_ = changes_->making([&] { return g_settings_new_full(schema.get(), nullptr, nullptr); });
        changes_->raiseOn(settings_, "changed::favorite-apps", announced_);
        g_object_unref(settings_);
        watched_ = true;
        return;
      }
      // The path as it is now is watched, and read from then on.
      listFile_ = listFilePath();
    }
    if (settings_ == nullptr) watchListFile();
  }

  // GLib looks for a watched file whose folder is missing every 4 s, on a
  // thread of its own, for as long as the folder stays missing: while it is,
  // the first missing folder on the way is watched instead, in the folder that
  // holds it, and the list file once its folder is there (a change below a
  // watched name leads here again, before the list is read).
  void watchListFile() {
    std::filesystem::path watched = listFile_;
    std::error_code error;
    while (watched.has_relative_path() && !std::filesystem::is_directory(watched.parent_path(), error)) {
      watched = watched.parent_path();
    }
    if (watched == watchedPath_) return;
    GFileOwner file(g_file_new_for_path(watched.c_str()));
    GFileMonitor* monitor =
        changes_->making([&] { return g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr); });
    watched_ = monitor != nullptr;
    if (monitor == nullptr) return;
    changes_->raiseOn(monitor, "changed", announced_);
    g_object_unref(monitor);
    watchedPath_ = std::move(watched);
  }

  std::shared_ptr<GLibSignalInbox> changes_;
  std::string shellSchema_;
  // On the platform thread.
  bool subscribed_ = false;
  bool watched_ = false;
  GSettings* settings_ = nullptr;  // held by the inbox; none when the list file serves
  std::filesystem::path listFile_;
  std::filesystem::path watchedPath_;  // the list file, or the first missing folder on its way
  // Raised by the announcements, which may be delivered after this went.
  std::shared_ptr<std::atomic<bool>> announced_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::optional<std::vector<std::string>> ids_;
};

DesktopFavouritesPreferences::DesktopFavouritesPreferences(std::shared_ptr<PlatformThread> thread,
                                                           std::shared_ptr<DesktopEntryIndex> index,
                                                           std::shared_ptr<GLibSignalInbox> changes,
                                                           std::string shellSchema)
    : thread_(std::move(thread)),
      index_(std::move(index)),
      source_(std::make_shared<Source>(std::move(changes), std::move(shellSchema))) {}

std::optional<nlohmann::json> DesktopFavouritesPreferences::currentTiles() {
  std::optional<std::vector<std::string>> ids = source_->currentIds();
  if (!ids) return std::nullopt;
  return index_->lookIfCurrent([&ids](const DesktopEntryIndex::Reading& installed) { return tiles(*ids, installed); });
}

asio::awaitable<std::optional<nlohmann::json>> DesktopFavouritesPreferences::copyAppValue(std::string key) {
  if (key != "persistent-apps") co_return std::nullopt;
  std::optional<nlohmann::json> current = currentTiles();
  if (current) co_return current;
  auto read = [source = source_, index = index_] {
    std::vector<std::string> ids = source->ids();
    return index->look([&ids](const DesktopEntryIndex::Reading& installed) { return tiles(ids, installed); });
  };
  co_return co_await thread_->run(read);
}

std::vector<std::string> DesktopFavouritesPreferences::favouriteIdsFromList(std::string_view text) {
  std::vector<std::string> ids;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto id = trimmed(text.substr(0, end));
    if (!id.empty()) ids.push_back(std::move(id));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return ids;
}

std::filesystem::path DesktopFavouritesPreferences::listFilePath() {
  // Read at every call (GLib's own answer is fixed at its first use), so a changed
  // environment is seen.
  return xdgConfigHome() / "Vemora" / "favorite-apps";
}

}  // namespace vemora
