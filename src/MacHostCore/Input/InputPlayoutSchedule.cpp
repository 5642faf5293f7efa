/*
 * Maps phone timestamps onto the host clock so that queued pointer events replay with their
 * original spacing, a fixed delay after arrival. enqueue sets the shared anchor and appends;
 * dequeueDue turns the host time elapsed since the anchor into a phone-time cutoff; removeAll
 * clears everything, so the next enqueue re-anchors.
 */
#include "MacHostCore/Input/InputPlayoutSchedule.hpp"

#include <limits>

namespace vemora {
namespace {

// Only phone or host times near the top of the 64-bit range can overflow; such
// events then play at the latest time there is instead of wrapping to the past.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
  return b > maximum - a ? maximum : a + b;
}

}  // namespace

void InputPlayoutSchedule::enqueue(BufferedInput event, std::uint64_t clientTimeMilliseconds,
                                   std::uint64_t hostTimeNanoseconds) {
  // Continuous means the phone time did not go back and advanced by less than 251 ms; the first
  // event after removeAll is never continuous.
  bool continuous = lastClientTimeMilliseconds && clientTimeMilliseconds >= *lastClientTimeMilliseconds &&
                    clientTimeMilliseconds - *lastClientTimeMilliseconds < discontinuityMilliseconds;
  if (!anchorClientTimeMilliseconds || (entries.empty() && !continuous)) {
    anchorClientTimeMilliseconds = clientTimeMilliseconds;
    anchorHostTimeNanoseconds = saturatingAdd(hostTimeNanoseconds, playoutDelayNanoseconds);
  }
  lastClientTimeMilliseconds = clientTimeMilliseconds;
  entries.push_back(Entry{event, clientTimeMilliseconds});
}

std::vector<BufferedInput> InputPlayoutSchedule::dequeueDue(std::uint64_t hostTimeNanoseconds) {
  std::vector<BufferedInput> due;
  if (!anchorClientTimeMilliseconds || !anchorHostTimeNanoseconds || hostTimeNanoseconds < *anchorHostTimeNanoseconds) {
    return due;
  }
  // Example: anchor phone time 1000 ms at host 5'016'000'000 ns; at host 5'046'500'000 ns the
  // cutoff is 1000 + 30 = 1030 ms, the fraction dropped.
  std::uint64_t dueClientTime =
      saturatingAdd(*anchorClientTimeMilliseconds, (hostTimeNanoseconds - *anchorHostTimeNanoseconds) / 1'000'000);
  std::size_t count = 0;
  while (count < maximumEventsPerTick && count < entries.size() &&
         entries[count].clientTimeMilliseconds <= dueClientTime) {
    due.push_back(entries[count].event);
    ++count;
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
  return due;
}

void InputPlayoutSchedule::removeAll() {
  entries.clear();
  anchorClientTimeMilliseconds.reset();
  anchorHostTimeNanoseconds.reset();
  lastClientTimeMilliseconds.reset();
}

}  // namespace vemora
