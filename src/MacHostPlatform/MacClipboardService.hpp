#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/ClipboardService.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "MacHostPlatform/MacPasteboard.hpp"

namespace vemora {

// The phone's reads and writes of the desktop clipboard's text. Each request is
// recorded before the clipboard is touched, by its size alone, never its text.
// There is no dry run: a dry run reads and writes the real clipboard.
class MacClipboardService final : public ClipboardService {
 public:
  MacClipboardService(std::shared_ptr<EventRecorder> recorder, std::shared_ptr<MacPasteboard> pasteboard);

  // A text longer than `maxBytes` UTF-8 bytes fails whole, never cut to fit; a
  // negative limit fails for every text, the empty one included.
  asio::awaitable<std::optional<std::string>> getText(std::int64_t maxBytes) override;
  asio::awaitable<void> setText(std::string text) override;

 private:
  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<MacPasteboard> pasteboard_;
};

}  // namespace vemora
