#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"

#include <fcntl.h>
#include <gio/gio.h>

#include <cstdlib>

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

// GNOME Shell's favourites; nothing when its schema is not installed.
std::optional<std::vector<std::string>> shellFavourites(const std::string& schemaId) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  SchemaOwner schema(g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "favorite-apps")) return std::nullopt;
  SchemaKeyOwner key(g_settings_schema_get_key(schema.get(), "favorite-apps"));
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()), G_VARIANT_TYPE_STRING_ARRAY)) {
    return std::nullopt;
  }
  SettingsOwner settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  StringListOwner ids(g_settings_get_strv(settings.get(), "favorite-apps"));
  std::vector<std::string> result;
  for (gchar** id = ids.get(); id != nullptr && *id != nullptr; ++id) result.emplace_back(*id);
  return result;
}

// Our list file's favourites, from its first part; none when it is missing,
// unreadable or not a regular file (a FIFO would wait for a writer for ever).
std::vector<std::string> listedFavourites() {
  try {
    auto file = RegularFile::open(DesktopFavouritesPreferences::listFilePath(), O_RDONLY);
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

}  // namespace

DesktopFavouritesPreferences::DesktopFavouritesPreferences(std::shared_ptr<PlatformThread> thread,
                                                           std::shared_ptr<DesktopEntryIndex> index,
                                                           std::string shellSchema)
    : thread_(std::move(thread)), index_(std::move(index)), shellSchema_(std::move(shellSchema)) {}

asio::awaitable<std::optional<nlohmann::json>> DesktopFavouritesPreferences::copyAppValue(std::string key) {
  if (key != "persistent-apps") co_return std::nullopt;
  auto read = [schema = shellSchema_, index = index_] { return favouriteTiles(schema, *index); };
  co_return co_await thread_->run(read);
}

nlohmann::json DesktopFavouritesPreferences::favouriteTiles(const std::string& shellSchema, DesktopEntryIndex& index) {
  auto ids = shellFavourites(shellSchema);
  if (!ids) ids = listedFavourites();
  auto tiles = nlohmann::json::array();
  for (const auto& id : *ids) {
    if (auto entry = index.withId(id)) tiles.push_back(tile(*entry));
  }
  return tiles;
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
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = configHome != nullptr && configHome[0] == '/'
                                   ? std::filesystem::path(configHome)
                                   : std::filesystem::path(g_get_home_dir()) / ".config";
  return base / "Vemora" / "favorite-apps";
}

}  // namespace vemora
