#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "Base/Bytes.hpp"

namespace vemora {

// One rendered icon: the same application at another size, or whose entry file
// moved, is another key.
struct IconCacheKey {
  std::string appID;
  std::string urlPath;
  std::uint32_t size = 0;
  bool operator==(const IconCacheKey&) const = default;
};

struct IconCacheKeyHash {
  std::size_t operator()(const IconCacheKey& key) const;
};

// A stored rendering: its PNG, or a failure not to be retried before `retryAfter`.
struct IconCacheEntry {
  std::optional<Bytes> png;
  std::chrono::system_clock::time_point retryAfter;
};

// What a lookup found: a stored PNG (hit), a failure still to be respected
// (recentFailure), or nothing usable (miss).
struct IconCacheLookup {
  enum class Kind { hit, recentFailure, miss };
  Kind kind = Kind::miss;
  Bytes data;
};

// Rendered icons and recent failures. Phones choose the keys (any app at any size),
// so the cache keeps at most `capacity` entries and drops the least recently used
// one first. Not thread-safe: its owner locks around it.
class IconCache {
 public:
  static constexpr std::size_t defaultCapacity = 256;
  static constexpr std::chrono::seconds failureRetryDelay{15};

  explicit IconCache(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

  // A failure whose retry time has come is removed and answers miss.
  IconCacheLookup lookup(const IconCacheKey& key, std::chrono::system_clock::time_point now);
  // Stores a PNG, or without one a failure to retry after `now` plus the delay;
  // replaces any earlier entry for the key.
  void store(const IconCacheKey& key, std::optional<Bytes> png, std::chrono::system_clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  using Recency = std::list<IconCacheKey>;  // most recently used first
  struct Slot {
    IconCacheEntry entry;
    Recency::iterator position;
  };

  std::size_t capacity_;
  Recency recency_;
  std::unordered_map<IconCacheKey, Slot, IconCacheKeyHash> entries_;
};

}  // namespace vemora
