/*
 * Remembers the normalised artwork for the most recent input only. normalize() returns the held
 * result when both the base64 text and the MIME type match the previous call. Otherwise it drops
 * the held entry and runs the normalizer once. The returned reference stays valid only until a
 * call with different input replaces the entry.
 */
#include "MacHostPlatform/Media/MacMediaArtworkMemo.hpp"

namespace vemora {

MacMediaArtworkMemo::MacMediaArtworkMemo(Normalize normalize) : normalize_(std::move(normalize)) {}

MacMediaArtworkMemo::Normalize MacMediaArtworkMemo::defaultNormalize() {
  return [](const std::optional<std::string>& base64, const std::optional<std::string>& mimeType,
            std::stop_token stop) { return MacMediaArtworkNormalizer::normalize(base64, mimeType, std::move(stop)); };
}

const MacMediaArtworkNormalizationResult& MacMediaArtworkMemo::normalize(const std::optional<std::string>& base64,
                                                                         const std::optional<std::string>& mimeType) {
  if (!holds(base64, mimeType)) {
    // The old cover goes before the new one is decoded, so that two are never held.
    last_.reset();
    // The default stop_token can never be stopped, so the normalization always runs to the end.
    remember(base64, mimeType, normalize_(base64, mimeType, {}));
  }
  return last_->result;
}

bool MacMediaArtworkMemo::holds(const std::optional<std::string>& base64,
                                const std::optional<std::string>& mimeType) const {
  // Two nullopt values compare equal, so repeated calls without artwork also reuse the held
  // result.
  return last_ && last_->base64 == base64 && last_->mimeType == mimeType;
}

void MacMediaArtworkMemo::remember(const std::optional<std::string>& base64, const std::optional<std::string>& mimeType,
                                   MacMediaArtworkNormalizationResult result) {
  last_.emplace(Entry{base64, mimeType, std::move(result)});
}

}  // namespace vemora
