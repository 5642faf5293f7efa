#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

namespace vemora {

// The normalised form of the last cover seen. A player reports its cover again
// with every change of its state, and decoding an image costs a decoder process
// for up to seconds: each distinct cover is normalised once, for as long as it
// stays the cover. One per consumer; not thread-safe.
class MacMediaArtworkMemo {
 public:
  using Normalize = std::function<MacMediaArtworkNormalizationResult(
      const std::optional<std::string>& base64, const std::optional<std::string>& mimeType, std::stop_token stop)>;

  // `normalize` is the artwork normaliser unless a test counts the calls.
  explicit MacMediaArtworkMemo(Normalize normalize = defaultNormalize());

  // The normaliser's result for this cover, from memory when it equals the last one.
  const MacMediaArtworkNormalizationResult& normalize(const std::optional<std::string>& base64,
                                                      const std::optional<std::string>& mimeType);

  // Whether this cover is the last one, whose result is known.
  bool holds(const std::optional<std::string>& base64, const std::optional<std::string>& mimeType) const;
  // Keeps `result`, normalised elsewhere (`normalizer` off this consumer's
  // thread), as this cover's.
  void remember(const std::optional<std::string>& base64, const std::optional<std::string>& mimeType,
                MacMediaArtworkNormalizationResult result);
  const Normalize& normalizer() const { return normalize_; }

 private:
  static Normalize defaultNormalize();

  Normalize normalize_;
  struct Entry {
    std::optional<std::string> base64;
    std::optional<std::string> mimeType;
    MacMediaArtworkNormalizationResult result;
  };
  std::optional<Entry> last_;
};

}  // namespace vemora
