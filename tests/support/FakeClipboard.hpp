#pragma once

#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/ClipboardService.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A clipboard holding one optional text: getText answers it, setText replaces it.
// Records "getText(262144)" and "setText(hi)".
class FakeClipboard : public ClipboardService, public CallRecorder {
 public:
  void setContents(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(text);
  }
  std::optional<std::string> contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }

  asio::awaitable<std::optional<std::string>> getText(std::int64_t maxBytes) override {
    co_await enter("getText(" + std::to_string(maxBytes) + ")");
    // As every clipboard service must: a longer text is an error, never a truncation.
    auto text = contents();
    if (text && static_cast<std::int64_t>(text->size()) > maxBytes) {
      throw HostError::operationFailed("Clipboard text exceeds " + std::to_string(maxBytes) + " bytes.");
    }
    co_return text;
  }
  asio::awaitable<void> setText(std::string text) override {
    co_await enter("setText(" + text + ")");
    setContents(std::move(text));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> contents_;
};

}  // namespace vemora::test
