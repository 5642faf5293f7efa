/*
 * Walks the text one sequence at a time using utf8SequenceAt. Each well-formed sequence is copied,
 * and each ill-formed one is replaced by a single replacement character while its length is
 * skipped.
 */
#include "MacHostCore/Protocol/ValidUtf8.hpp"

#include "Base/Support/Utf8Prefix.hpp"

namespace vemora {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    bool wellFormed = false;
    std::size_t length = utf8SequenceAt(text, wellFormed);
    if (wellFormed) {
      result.append(text.substr(0, length));
    } else {
      result.append(kReplacementCharacter);
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace vemora
