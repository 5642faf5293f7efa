#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemora {

// Whether `byte` continues a UTF-8 sequence rather than beginning one.
inline bool isUtf8Continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `text` (not
// empty), or of the longest ill-formed start of one (at least 1) when
// `wellFormed` comes back false: a byte that begins no sequence, a sequence cut
// short, an overlong form, a surrogate, a code point beyond U+10FFFF.
std::size_t utf8SequenceAt(std::string_view text, bool& wellFormed);

// The longest start of `text` of at most `maxBytes` bytes that splits no
// character of it (for UTF-8 text). Strings from outside programs and settings
// are cut with it where they enter the host, and the now-playing adapter cuts
// its texts with it before they cross the pipe.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace vemora
