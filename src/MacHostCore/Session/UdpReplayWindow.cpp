/*
 * Accepts each sequence number once within a window that trails the highest accepted number.
 */
#include "MacHostCore/Session/UdpReplayWindow.hpp"

#include <algorithm>

namespace vemora {

bool UdpReplayWindow::commit(std::uint64_t sequence) {
  if (recentSequences_.contains(sequence)) return false;
  // With 1000 as the highest, 744 is still accepted (1000 − 744 = 256) and 743 is refused
  // (difference 257).
  if (highestSequence_ && *highestSequence_ > sequence && *highestSequence_ - sequence > kWindowSize) return false;

  const std::uint64_t highest = highestSequence_ ? std::max(*highestSequence_, sequence) : sequence;
  highestSequence_ = highest;
  recentSequences_.insert(sequence);

  if (recentSequences_.size() >= kPruneThreshold) {
    const std::uint64_t floor = highest >= kWindowSize ? highest - kWindowSize : 0;
    std::erase_if(recentSequences_, [floor](std::uint64_t kept) { return kept < floor; });
  }
  return true;
}

}  // namespace vemora
