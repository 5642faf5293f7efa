#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "MacHostCore/Input/BufferedInput.hpp"

namespace vemora {

// The pending UDP pointer events in arrival order, and the anchor that maps the
// phone's clock (ms) onto the host's monotonic clock (ns). Events keep the
// spacing the phone gave them and play a fixed delay behind it, which absorbs
// network jitter. Never sorted: an event with an earlier phone time than the
// one ahead of it still waits its turn.
struct InputPlayoutSchedule {
  struct Entry {
    BufferedInput event;
    std::uint64_t clientTimeMilliseconds = 0;
    bool operator==(const Entry&) const = default;
  };

  static constexpr std::uint64_t playoutDelayNanoseconds = 16'000'000;
  // A later event this far (or further) behind the previous one, or one whose
  // phone time went back, starts a new anchor when nothing is pending.
  static constexpr std::uint64_t discontinuityMilliseconds = 251;
  static constexpr std::size_t maximumEventsPerTick = 2;

  std::vector<Entry> entries;
  std::optional<std::uint64_t> anchorClientTimeMilliseconds;
  std::optional<std::uint64_t> anchorHostTimeNanoseconds;
  std::optional<std::uint64_t> lastClientTimeMilliseconds;

  // Appends the event. Re-anchors only when there is no anchor yet, or when
  // nothing is pending and the phone's stream was interrupted; while events are
  // pending the anchor is kept whatever the new phone time is.
  void enqueue(BufferedInput event, std::uint64_t clientTimeMilliseconds, std::uint64_t hostTimeNanoseconds);

  // Removes and returns, in queue order, the leading events that are due at
  // `hostTimeNanoseconds`: at most two, none before the anchor's host time.
  std::vector<BufferedInput> dequeueDue(std::uint64_t hostTimeNanoseconds);

  // Drops every pending event and the anchor; the entries keep their storage,
  // since a reset stream usually refills them at once.
  void removeAll();
};

}  // namespace vemora
