#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// The places of the strangers waiting for their handshake, by the source each
// comes from, so that the one to give up its place is found without looking at
// every one: a flood fills every place (627 at the host's own cap of 659
// strangers, more where a caller sets a larger cap) and arrives thousands of
// times a second. The one found is the stalest (the one that has kept the host
// waiting longest, see HostRuntimeChannel::waitingSince) of the sources holding
// the most places that count: a trusted phone's address (AdmittedAddresses)
// holds a few that do not.
//
// How long each has kept the host waiting is read when it is added and again
// only when it looks the stalest: a connection's waiting only begins later as it
// takes its steps, so one read earlier never looks fresher than it is, and each
// read again is one that had taken a step since. Not thread-safe; its owner locks.
class WaitingPlaces {
 public:
  // `channel` stays the ticket's until it is removed. Up to `spared` places of
  // the source (see AdmittedAddresses) do not count towards how many it holds;
  // the newest word on it holds for all its places.
  void add(std::uint64_t ticket, const std::string& source, const HostRuntimeChannel& channel, std::size_t spared = 0);
  // The source's places that do not count, from now on, where it holds any.
  void spare(const std::string& source, std::size_t spared);
  void remove(std::uint64_t ticket);
  void clear();
  std::size_t size() const { return places_.size(); }

  // The stalest of the sources holding the most places that count, other than
  // `spared`; none when there is no other.
  std::optional<std::uint64_t> stalestOfTheBusiest(std::optional<std::uint64_t> spared);

 private:
  // When a place's waiting began, as last read, and its ticket: the oldest of
  // those as stale first.
  using Key = std::pair<std::chrono::steady_clock::rep, std::uint64_t>;
  struct Source {
    std::size_t held = 0;
    std::size_t spared = 0;
    std::set<Key> bySince;
    // The places that count: a phone's own address is ranked by what it holds
    // beyond its spared ones.
    std::size_t counted() const { return held > spared ? held - spared : 0; }
  };
  using Sources = std::unordered_map<std::string, Source>;
  struct Place {
    const HostRuntimeChannel* channel;
    // Its source's entry, which stays where it is while the map grows.
    Sources::value_type* source;
    std::chrono::steady_clock::rep since;
  };

  // Reads the place's waiting again, moving it among its source's.
  void reread(std::uint64_t ticket, Place& place, std::chrono::steady_clock::rep since);

  // A source leaves its level, or takes its place there again, around any change
  // of how many it holds or of its stalest.
  void leaveLevel(const Source& source);
  void joinLevel(const Source& source);

  std::unordered_map<std::uint64_t, Place> places_;
  Sources sources_;
  // By how many places that count they hold, the sources' stalest, each level's
  // stalest first.
  std::map<std::size_t, std::set<Key>> levels_;
};

}  // namespace vemora
