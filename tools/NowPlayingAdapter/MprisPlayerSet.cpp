/*
 * Keeps the players by name, ordered by a counter, and builds the payload from the one shown.
 * Every put, update and markStale takes a number from changes_, except that put reuses the stale
 * mark's number, so a reading counts from when it was asked for rather than when it ended.
 * payload() turns the shown player's properties and metadata into JSON fields, cutting the
 * player's texts to maximumTextBytes.
 */
#include "MprisPlayerSet.hpp"

#include <algorithm>
#include <string_view>

#include "Base/Support/Utf8Prefix.hpp"

namespace {

constexpr std::string_view noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

std::string fitted(std::string_view text) {
  return std::string(vemora::utf8Prefix(text, MprisPlayerSet::maximumTextBytes));
}

// A string or object path, read in place.
std::optional<std::string_view> text(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  // Object paths are accepted so that mpris:trackid, which is one, can be compared with noTrack.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    gsize length = 0;
    const gchar* string = g_variant_get_string(value, &length);
    return std::string_view(string, length);
  }
  return std::nullopt;
}

std::optional<bool> flag(const std::map<std::string, SharedVariant>& properties, const char* name) {
  auto found = properties.find(name);
  // A missing flag or one of another type gives none, and payload then leaves its field out.
  if (found == properties.end() || !g_variant_is_of_type(found->second.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::nullopt;
  }
  return g_variant_get_boolean(found->second.get()) != FALSE;
}

GVariant* property(const std::map<std::string, SharedVariant>& properties, const char* name) {
  auto found = properties.find(name);
  return found == properties.end() ? nullptr : found->second.get();
}

// Artists are a list; the phone shows one line, cut to fit.
std::optional<std::string> joinedArtists(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    auto single = text(value);
    return single ? std::optional(fitted(*single)) : std::nullopt;
  }
  std::string joined;
  gsize count = 0;
  const gchar** artists = g_variant_get_strv(value, &count);
  // Joining stops once the text passes the limit, and the final cut trims the overshoot: with two
  // artists of 4096 bytes, the first makes 4096, the second brings it to 8194, the loop ends, and
  // fitted cuts back to 4096.
  for (gsize i = 0; i < count && joined.size() <= MprisPlayerSet::maximumTextBytes; ++i) {
    if (!joined.empty()) joined += ", ";
    joined += fitted(artists[i]);
  }
  // g_variant_get_strv gives an array of strings owned by the variant, so only the array is freed.
  g_free(static_cast<gpointer>(artists));
  return fitted(joined);
}

}  // namespace

void MprisPlayerSet::put(const std::string& name, MprisPlayer player) {
  auto mark = stale_.find(name);
  if (mark == stale_.end()) {
    player.changedAt = ++changes_;
  } else {
    player.changedAt = mark->second;
    stale_.erase(mark);
    // A change a signal told after the mark is later still.
    if (auto known = players_.find(name); known != players_.end()) {
      // E.g. marked at 5 and updated by a signal to 7 meanwhile: the player keeps 7.
      player.changedAt = std::max(player.changedAt, known->second.changedAt);
    }
  }
  players_[name] = std::move(player);
}

void MprisPlayerSet::remove(const std::string& name) {
  players_.erase(name);
  // The stale mark goes too, so a later put of this name takes a fresh count.
  stale_.erase(name);
}

void MprisPlayerSet::markStale(const std::string& name) { stale_[name] = ++changes_; }

void MprisPlayerSet::update(const std::string& name, GVariant* changed) {
  auto found = players_.find(name);
  if (found == players_.end()) return;
  GVariantIter iterator;
  g_variant_iter_init(&iterator, changed);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iterator, "{&sv}", &key, &value)) {
    found->second.properties[key] = SharedVariant(value, GVariantUnref());
  }
  found->second.changedAt = ++changes_;
}

// One unique name may own several well-known names, so every match is returned.
std::vector<std::string> MprisPlayerSet::namesOwnedBy(const std::string& owner) const {
  std::vector<std::string> names;
  for (const auto& [name, player] : players_) {
    if (player.owner == owner) names.push_back(name);
  }
  return names;
}

const MprisPlayer* MprisPlayerSet::shown() const {
  const MprisPlayer* playing = nullptr;
  const MprisPlayer* latest = nullptr;
  for (const auto& [name, player] : players_) {
    // Only a strictly greater count replaces, so equal counts keep the first in name order.
    if (latest == nullptr || player.changedAt > latest->changedAt) latest = &player;
    if (text(property(player.properties, "PlaybackStatus")) == "Playing" &&
        (playing == nullptr || player.changedAt > playing->changedAt)) {
      playing = &player;
    }
  }
  return playing != nullptr ? playing : latest;
}

nlohmann::json MprisPlayerSet::payload(MprisArtworkReader& artwork) const {
  nlohmann::json payload = nlohmann::json::object();
  const MprisPlayer* player = shown();
  if (player == nullptr) return payload;
  const auto& properties = player->properties;

  std::map<std::string, SharedVariant> metadata;
  // Metadata is copied into a map so property() serves both levels; one of another type leaves all
  // metadata fields out.
  if (GVariant* dictionary = property(properties, "Metadata");
      dictionary != nullptr && g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT)) {
    GVariantIter iterator;
    g_variant_iter_init(&iterator, dictionary);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iterator, "{&sv}", &key, &value)) metadata[key] = SharedVariant(value, GVariantUnref());
  }
  if (auto title = text(property(metadata, "xesam:title"))) payload["title"] = fitted(*title);
  if (auto artist = joinedArtists(property(metadata, "xesam:artist"))) payload["artist"] = *artist;
  if (auto track = text(property(metadata, "mpris:trackid")); track && *track != noTrack) {
    payload["uniqueIdentifier"] = fitted(*track);
  }
  if (auto url = text(property(metadata, "mpris:artUrl"))) {
    if (const MprisArtwork* art = artwork.read(std::string(*url))) {
      payload["artworkData"] = art->base64;
      payload["artworkMimeType"] = art->mimeType;
    }
  }
  // The app catalog names apps by desktop id; MPRIS leaves out the suffix.
  if (player->desktopEntry && !player->desktopEntry->empty()) {
    const std::string& entry = *player->desktopEntry;
    // E.g. an entry "player" gives "player.desktop", and "player.desktop" stays as it is.
    payload["bundleIdentifier"] = fitted(entry.ends_with(".desktop") ? entry : entry + ".desktop");
  }
  if (auto status = text(property(properties, "PlaybackStatus"))) payload["playing"] = *status == "Playing";
  if (GVariant* rate = property(properties, "Rate");
      rate != nullptr && g_variant_is_of_type(rate, G_VARIANT_TYPE_DOUBLE)) {
    payload["playbackRate"] = g_variant_get_double(rate);
  }
  if (player->processID) payload["processIdentifier"] = *player->processID;
  auto canPlay = flag(properties, "CanPlay");
  auto canPause = flag(properties, "CanPause");
  // Play/pause is enabled when either flag is true; a missing one counts as false, and with both
  // missing the field is left out.
  if (canPlay || canPause) payload["playPauseEnabled"] = canPlay.value_or(false) || canPause.value_or(false);
  if (auto previous = flag(properties, "CanGoPrevious")) payload["previousEnabled"] = *previous;
  if (auto next = flag(properties, "CanGoNext")) payload["nextEnabled"] = *next;
  return payload;
}
