#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

namespace vemora {

// The desktop's general clipboard, plain text only.
class MacPasteboard {
 public:
  virtual ~MacPasteboard() = default;
  // The clipboard's text as valid UTF-8; none when it holds no text (empty, or
  // only images or files). An empty text is a text.
  virtual asio::awaitable<std::optional<std::string>> readString() = 0;
  // Replaces whatever the clipboard held, of any type, with `text`.
  virtual asio::awaitable<void> replaceWithString(std::string text) = 0;
};

}  // namespace vemora
