/*
 * Keeps rendered icon PNGs and recent failures in a map, with a list ordering the keys by recent
 * use. Each map slot holds its list iterator, so lookup and store can move or evict entries
 * without searching.
 */
#include "MacHostPlatform/Apps/IconCache.hpp"

#include <functional>

namespace vemora {

std::size_t IconCacheKeyHash::operator()(const IconCacheKey& key) const {
  std::size_t hash = std::hash<std::string>{}(key.appID);
  // Mixes each further field's hash into the running value, so the same appID at another path or
  // size usually hashes differently.
  auto combine = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  combine(std::hash<std::string>{}(key.urlPath));
  combine(std::hash<std::uint32_t>{}(key.size));
  return hash;
}

IconCacheLookup IconCache::lookup(const IconCacheKey& key, std::chrono::system_clock::time_point now) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return {};
  auto& slot = found->second;
  // An expired failure is removed from both the list and the map, so the caller renders again.
  if (!slot.entry.png && slot.entry.retryAfter <= now) {
    recency_.erase(slot.position);
    entries_.erase(found);
    return {};
  }
  // splice moves the node to the front without invalidating the iterator stored in the slot.
  recency_.splice(recency_.begin(), recency_, slot.position);
  if (slot.entry.png) return {IconCacheLookup::Kind::hit, *slot.entry.png};
  return {IconCacheLookup::Kind::recentFailure, {}};
}

void IconCache::store(const IconCacheKey& key, std::optional<Bytes> png, std::chrono::system_clock::time_point now) {
  const auto retryAfter = now + failureRetryDelay;
  if (auto found = entries_.find(key); found != entries_.end()) {
    found->second.entry.png = std::move(png);
    found->second.entry.retryAfter = retryAfter;
    recency_.splice(recency_.begin(), recency_, found->second.position);
    return;
  }
  // A zero capacity stores nothing new.
  if (capacity_ == 0) return;
  if (entries_.size() >= capacity_) {
    // The back key is erased from the map before pop_back destroys that list node.
    entries_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(key);
  entries_.emplace(key, Slot{{std::move(png), retryAfter}, recency_.begin()});
}

}  // namespace vemora
