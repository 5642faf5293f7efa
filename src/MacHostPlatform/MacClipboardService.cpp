/*
 * Passes the phone's clipboard reads and writes to the shared MacPasteboard. Each is recorded
 * first by its limit or byte count.
 */
#include "MacHostPlatform/MacClipboardService.hpp"

#include "Base/HostError.hpp"

namespace vemora {

MacClipboardService::MacClipboardService(std::shared_ptr<EventRecorder> recorder,
                                         std::shared_ptr<MacPasteboard> pasteboard)
    : recorder_(std::move(recorder)), pasteboard_(std::move(pasteboard)) {}

asio::awaitable<std::optional<std::string>> MacClipboardService::getText(std::int64_t maxBytes) {
  recorder_->record("clipboard.get:max=" + std::to_string(maxBytes));
  // A negative limit refuses every text, the empty one included.
  const std::uint64_t byteLimit = maxBytes < 0 ? 0 : static_cast<std::uint64_t>(maxBytes);
  std::optional<std::string> text = co_await pasteboard_->readString(byteLimit);
  // An empty pasteboard is no text, not an error, even under a negative limit.
  if (!text) co_return std::nullopt;
  // The limit is checked again on what came back, so an oversized text throws rather than being
  // cut. For example, maxBytes -1 asks for at most 0 bytes and then fails even on an empty text.
  if (maxBytes < 0 || text->size() > byteLimit) {
    throw HostError::operationFailed("Clipboard text exceeds " + std::to_string(maxBytes) + " bytes.");
  }
  co_return text;
}

asio::awaitable<void> MacClipboardService::setText(std::string text) {
  recorder_->record("clipboard.set:bytes=" + std::to_string(text.size()));
  co_await pasteboard_->replaceWithString(std::move(text));
}

}  // namespace vemora
