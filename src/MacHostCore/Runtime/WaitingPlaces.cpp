#include "MacHostCore/Runtime/WaitingPlaces.hpp"

namespace vemora {

namespace {

std::chrono::steady_clock::rep sinceOf(const HostRuntimeChannel& channel) {
  return channel.waitingSince().time_since_epoch().count();
}

}  // namespace

void WaitingPlaces::leaveLevel(const Source& source) {
  if (source.bySince.empty()) return;
  auto level = levels_.find(source.counted());
  level->second.erase(*source.bySince.begin());
  if (level->second.empty()) levels_.erase(level);
}

void WaitingPlaces::joinLevel(const Source& source) {
  if (!source.bySince.empty()) levels_[source.counted()].insert(*source.bySince.begin());
}

void WaitingPlaces::add(std::uint64_t ticket, const std::string& source, const HostRuntimeChannel& channel,
                        std::size_t spared) {
  auto& entry = *sources_.try_emplace(source).first;
  Place place{&channel, &entry, sinceOf(channel)};
  leaveLevel(entry.second);
  ++entry.second.held;
  entry.second.spared = spared;
  entry.second.bySince.insert({place.since, ticket});
  joinLevel(entry.second);
  places_.emplace(ticket, place);
}

void WaitingPlaces::spare(const std::string& source, std::size_t spared) {
  auto found = sources_.find(source);
  if (found == sources_.end()) return;
  leaveLevel(found->second);
  found->second.spared = spared;
  joinLevel(found->second);
}

void WaitingPlaces::remove(std::uint64_t ticket) {
  auto found = places_.find(ticket);
  if (found == places_.end()) return;
  Source& source = found->second.source->second;
  leaveLevel(source);
  source.bySince.erase({found->second.since, ticket});
  if (--source.held == 0) {
    sources_.erase(found->second.source->first);
  } else {
    joinLevel(source);
  }
  places_.erase(found);
}

void WaitingPlaces::clear() {
  places_.clear();
  sources_.clear();
  levels_.clear();
}

void WaitingPlaces::reread(std::uint64_t ticket, Place& place, std::chrono::steady_clock::rep since) {
  Source& source = place.source->second;
  leaveLevel(source);
  source.bySince.erase({place.since, ticket});
  place.since = since;
  source.bySince.insert({place.since, ticket});
  joinLevel(source);
}

std::optional<std::uint64_t> WaitingPlaces::stalestOfTheBusiest(std::optional<std::uint64_t> spared) {
  // The spared one is set aside while the others are looked at; its source keeps
  // the places it holds, so the busiest stay the busiest.
  Source* sparedSource = nullptr;
  std::chrono::steady_clock::rep sparedSince = 0;
  if (spared) {
    if (auto found = places_.find(*spared); found != places_.end()) {
      sparedSource = &found->second.source->second;
      sparedSince = found->second.since;
      leaveLevel(*sparedSource);
      sparedSource->bySince.erase({sparedSince, *spared});
      joinLevel(*sparedSource);
    }
  }
  std::optional<std::uint64_t> stalest;
  while (!levels_.empty()) {
    // The busiest level's stalest as last read. Read again: if it has sent since,
    // it moves and another may be staler; if not, none of the level is, since
    // none has waited longer than last read.
    const auto [since, ticket] = *levels_.rbegin()->second.begin();
    Place& place = places_.at(ticket);
    const auto now = sinceOf(*place.channel);
    if (now == since) {
      stalest = ticket;
      break;
    }
    reread(ticket, place, now);
  }
  if (sparedSource != nullptr) {
    leaveLevel(*sparedSource);
    sparedSource->bySince.insert({sparedSince, *spared});
    joinLevel(*sparedSource);
  }
  return stalest;
}

}  // namespace vemora
