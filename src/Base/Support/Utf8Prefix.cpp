#include "Base/Support/Utf8Prefix.hpp"

namespace vemora {

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Back up over continuation bytes to where a character begins.
  while (cut > 0 && isUtf8Continuation(static_cast<std::uint8_t>(text[cut]))) --cut;
  return text.substr(0, cut);
}

}  // namespace vemora
