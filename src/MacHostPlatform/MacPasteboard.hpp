#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace vemora {

// The desktop's general clipboard, plain text only.
class MacPasteboard {
 public:
  virtual ~MacPasteboard() = default;
  // The clipboard's text as valid UTF-8; none when it holds no text (empty, or
  // only images or files). An empty text is a text. Of a text longer than
  // `byteLimit` bytes no more need be read than it takes to know that: the text
  // may then come back cut, but still longer than the limit.
  virtual asio::awaitable<std::optional<std::string>> readString(std::uint64_t byteLimit) = 0;
  // Replaces whatever the clipboard held, of any type, with `text`.
  virtual asio::awaitable<void> replaceWithString(std::string text) = 0;
};

}  // namespace vemora
