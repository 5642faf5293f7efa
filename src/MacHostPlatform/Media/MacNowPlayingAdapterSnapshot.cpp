/*
 * Converts now-playing data into snapshots and back. forEachField lists the eleven fields once,
 * and both the JSON writer and the strict flat reader walk that list, so a field added there is
 * written and read alike. fromMediaRemotePayload maps the lenient payload record instead: it trims
 * texts, chooses fallbacks for the bundle and the identity, and derives the session ID, display
 * name and playback state.
 */
#include "MacHostPlatform/Media/MacNowPlayingAdapterSnapshot.hpp"

#include <stdexcept>
#include <type_traits>

#include "MacHostPlatform/Apps/TextTrimming.hpp"
#include "MacHostPlatform/Media/DesktopEntryNames.hpp"

namespace vemora {

namespace {

// Applies `visit(name, field)` to every field, in the order of the declaration.
template <class Snapshot, class Visitor>
void forEachField(Snapshot& snapshot, Visitor visit) {
  visit("sessionId", snapshot.sessionId);
  visit("title", snapshot.title);
  visit("artist", snapshot.artist);
  visit("bundleIdentifier", snapshot.bundleIdentifier);
  visit("bundleName", snapshot.bundleName);
  visit("playbackState", snapshot.playbackState);
  visit("artworkDataBase64", snapshot.artworkDataBase64);
  visit("artworkMimeType", snapshot.artworkMimeType);
  visit("playPauseEnabled", snapshot.playPauseEnabled);
  visit("previousEnabled", snapshot.previousEnabled);
  visit("nextEnabled", snapshot.nextEnabled);
}

// Absent or null leaves the field empty. Any JSON type other than a string, or a Boolean for flag
// fields, throws, so {"title":5} fails the whole line instead of dropping the member.
template <class T>
void readStrictly(const nlohmann::json& object, const char* name, std::optional<T>& field) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return;
  constexpr bool isFlag = std::is_same_v<T, bool>;
  if (isFlag ? !found->is_boolean() : !found->is_string()) {
    throw std::runtime_error(std::string("Snapshot member \"") + name + "\" is not " +
                             (isFlag ? "a Boolean." : "a string."));
  }
  field = found->template get<T>();
}

}  // namespace

bool MacNowPlayingAdapterSnapshot::hasVisibleMedia() const {
  // Only title, artist or artwork count; a snapshot with just a bundle identifier and a playback
  // state is not visible.
  return nonBlankTrimmed(title) || nonBlankTrimmed(artist) || nonBlankTrimmed(artworkDataBase64);
}

nlohmann::json MacNowPlayingAdapterSnapshot::json() const {
  nlohmann::json object = nlohmann::json::object();
  auto write = [&](const char* name, const auto& field) {
    // Absent fields are left out rather than written as null, and fromFlatJSON reads them back as
    // absent.
    if (field) object[name] = *field;
  };
  forEachField(*this, write);
  return object;
}

MacNowPlayingAdapterSnapshot MacNowPlayingAdapterSnapshot::fromFlatJSON(const nlohmann::json& object) {
  // Members other than the eleven named ones are ignored.
  if (!object.is_object()) throw std::runtime_error("Snapshot line is not a JSON object.");
  MacNowPlayingAdapterSnapshot snapshot;
  auto read = [&](const char* name, auto& field) { readStrictly(object, name, field); };
  forEachField(snapshot, read);
  return snapshot;
}

MacNowPlayingAdapterSnapshot MacNowPlayingAdapterSnapshot::fromMediaRemotePayload(
    const MacMediaRemoteAdapterPayload& payload) {
  MacNowPlayingAdapterSnapshot snapshot;
  snapshot.title = nonBlankTrimmed(payload.title);
  snapshot.artist = nonBlankTrimmed(payload.artist);
  snapshot.bundleIdentifier = nonBlankTrimmed(payload.bundleIdentifier);
  // The parent application's identifier is used only when the item's own one is absent or blank.
  if (!snapshot.bundleIdentifier)
    snapshot.bundleIdentifier = nonBlankTrimmed(payload.parentApplicationBundleIdentifier);
  std::optional<std::string> identity = nonBlankTrimmed(payload.uniqueIdentifier);
  // The same fallback applies to the identity: the process identifier is used only when the unique
  // identifier is blank.
  if (!identity) identity = nonBlankTrimmed(payload.processIdentifier);
  snapshot.sessionId = stableSessionID(snapshot.bundleIdentifier, identity, snapshot.title, snapshot.artist);
  snapshot.bundleName = displayName(snapshot.bundleIdentifier);
  // The playing flag wins over the rate, and with neither the state stays absent; e.g. no flag and
  // a rate of 0.0 gives "paused".
  if (payload.playing) {
    snapshot.playbackState = *payload.playing ? "playing" : "paused";
  } else if (payload.playbackRate) {
    snapshot.playbackState = *payload.playbackRate > 0.0 ? "playing" : "paused";
  }
  snapshot.artworkDataBase64 = nonBlankTrimmed(payload.artworkData);
  snapshot.artworkMimeType = nonBlankTrimmed(payload.artworkMimeType);
  // Flags are copied as given; absent stays absent.
  snapshot.playPauseEnabled = payload.playPauseEnabled;
  snapshot.previousEnabled = payload.previousEnabled;
  snapshot.nextEnabled = payload.nextEnabled;
  return snapshot;
}

std::optional<std::string> MacNowPlayingAdapterSnapshot::stableSessionID(
    const std::optional<std::string>& bundleIdentifier, const std::optional<std::string>& identity,
    const std::optional<std::string>& title, const std::optional<std::string>& artist) {
  std::optional<std::string> joined;
  // Blank parts are skipped and the rest are joined with "|". Bundle "com.a.b", no identity, title
  // " Song " and artist "" give "com.a.b|Song"; all blank gives none.
  for (const auto* part : {&bundleIdentifier, &identity, &title, &artist}) {
    if (auto text = nonBlankTrimmed(*part)) joined = joined ? *joined + "|" + *text : *text;
  }
  return joined;
}

std::optional<std::string> MacNowPlayingAdapterSnapshot::displayName(
    const std::optional<std::string>& bundleIdentifier) {
  // No identifier gives no name; otherwise the desktop-entry lookup decides.
  if (!bundleIdentifier) return std::nullopt;
  return desktopEntryDisplayName(*bundleIdentifier);
}

}  // namespace vemora
