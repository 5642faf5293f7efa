#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace vemora {

// The plain-text clipboard.
class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  // None when the clipboard holds no text. A text longer than `maxBytes` is an
  // error (HostError::operationFailed), never a truncation.
  virtual asio::awaitable<std::optional<std::string>> getText(std::int64_t maxBytes) = 0;
  virtual asio::awaitable<void> setText(std::string text) = 0;
};

}  // namespace vemora
