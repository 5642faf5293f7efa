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
// Takes a reference of its own (sinking a floating one).
SharedVariant shareVariant(GVariant* value);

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
  void put(const std::string& name, MprisPlayer player);
  void remove(const std::string& name);
  // Merges a PropertiesChanged dictionary (a{sv}) into the player.
  void update(const std::string& name, GVariant* changed);
  std::vector<std::string> namesOwnedBy(const std::string& owner) const;

  // The adapter's "data" payload for the player shown; an empty object when
  // there is none.
  nlohmann::json payload(MprisArtworkReader& artwork) const;

 private:
  const MprisPlayer* shown() const;

  std::map<std::string, MprisPlayer> players_;
  std::uint64_t changes_ = 0;
};
