#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "MprisArtwork.hpp"

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using SharedVariant = std::shared_ptr<GVariant>;

// What one MPRIS player has told us.
struct MprisPlayer {
  std::string owner;  // its unique bus name, the sender of its signals
  std::optional<std::int64_t> processID;
  std::optional<std::string> desktopEntry;
  std::map<std::string, SharedVariant> properties;  // of org.mpris.MediaPlayer2.Player
  std::uint64_t changedAt = 0;
};

// The players on the bus, by their well-known name, and the one the phone is
// shown: the playing one (the most recently changed when several play), else
// the most recently changed.
class MprisPlayerSet {
 public:
  // Each text of the payload is cut to this many bytes at a character boundary,
  // as the host's media service cuts a player's texts: a longer one would cross
  // the pipe whole only to be cut there.
  static constexpr std::size_t maximumTextBytes = 4096;

  // A player read afresh. It counts as changed when it was marked stale, if it
  // was, else now.
  void put(const std::string& name, MprisPlayer player);
  void remove(const std::string& name);
  // Merges a PropertiesChanged dictionary (a{sv}) into the player.
  void update(const std::string& name, GVariant* changed);
  // The player has changed in a way its signal does not tell (or has just
  // appeared), and is being read afresh: the change counts from now.
  void markStale(const std::string& name);
  std::vector<std::string> namesOwnedBy(const std::string& owner) const;

  // The adapter's "data" payload for the player shown; an empty object when
  // there is none.
  nlohmann::json payload(MprisArtworkReader& artwork) const;

 private:
  const MprisPlayer* shown() const;

  std::map<std::string, MprisPlayer> players_;
  // The names being read afresh, with the change count of their latest mark.
  std::map<std::string, std::uint64_t> stale_;
  std::uint64_t changes_ = 0;
};
