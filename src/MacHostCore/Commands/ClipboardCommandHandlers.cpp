#include "MacHostCore/Commands/ClipboardCommandHandlers.hpp"

#include <string>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/ClipboardWireValues.hpp"

namespace vemora {

asio::awaitable<void> ClipboardCommandHandlers::clipboardGet(std::shared_ptr<RoutedCommand> command) const {
  std::uint32_t requested = command->envelope().clipboard_get().max_size();
  std::uint32_t limit = requested == 0 ? kDefaultMaxClipboardBytes : requested;
  std::optional<std::string> text = co_await clipboard_->getText(limit);
  // The limit is the service's to enforce: it refuses a longer text with its own error.
  co_await command->reply(command->envelopes().clipboardData(text, command->requestID()));
}

asio::awaitable<void> ClipboardCommandHandlers::clipboardSet(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_ClipboardSet& request = command->envelope().clipboard_set();
  // Byte for byte: no other letter case, no parameters, no blanks.
  if (!request.mime_type().empty() && request.mime_type() != kClipboardTextMimeType) {
    throw HostError::unsupported("Only text/plain clipboard payloads are supported.");
  }
  // Setting the empty text in its place would silently wipe what the user copied.
  if (request.payload_case() == Vemora_V1_ClipboardSet::kBinaryData) {
    throw HostError::unsupported("Only text clipboard payloads are supported.");
  }
  co_await clipboard_->setText(request.text());
  co_await command->acknowledge();
}

}  // namespace vemora
