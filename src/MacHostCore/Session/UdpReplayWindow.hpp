#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace vemora {

// The sequence numbers one UDP session has accepted. A number is accepted once,
// provided it is not more than 256 below the highest accepted so far; there is no
// limit on how far ahead it may jump. Not synchronised: the owning session locks.
class UdpReplayWindow {
 public:
  static constexpr std::uint64_t kWindowSize = 256;
  // Pruning waits for this many numbers so that it runs rarely; it drops only
  // numbers the window refuses anyway, so memory stays bounded without changing
  // which numbers are accepted.
  static constexpr std::size_t kPruneThreshold = 513;

  // True when `sequence` is accepted, and then records it.
  bool commit(std::uint64_t sequence);

  // How many accepted numbers are kept for duplicate detection (never above 512).
  std::size_t retainedCount() const { return recentSequences_.size(); }

 private:
  std::optional<std::uint64_t> highestSequence_;
  std::unordered_set<std::uint64_t> recentSequences_;
};

}  // namespace vemora
