#include "MacHostPlatform/Media/MacMediaArtworkMemo.hpp"

namespace vemora {

MacMediaArtworkMemo::MacMediaArtworkMemo(Normalize normalize) : normalize_(std::move(normalize)) {}

MacMediaArtworkMemo::Normalize MacMediaArtworkMemo::defaultNormalize() {
  return [](const std::optional<std::string>& base64, const std::optional<std::string>& mimeType) {
    return MacMediaArtworkNormalizer::normalize(base64, mimeType);
  };
}

const MacMediaArtworkNormalizationResult& MacMediaArtworkMemo::normalize(const std::optional<std::string>& base64,
                                                                         const std::optional<std::string>& mimeType) {
  if (!last_ || last_->base64 != base64 || last_->mimeType != mimeType) {
    // The old cover goes before the new one is decoded, so that two are never held.
    last_.reset();
    MacMediaArtworkNormalizationResult result = normalize_(base64, mimeType);
    last_.emplace(Entry{base64, mimeType, std::move(result)});
  }
  return last_->result;
}

}  // namespace vemora
