#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` as valid UTF-8: every ill-formed part (a byte that begins no sequence,
// a sequence cut short, an overlong form, a surrogate, a code point beyond
// U+10FFFF) becomes one U+FFFD, as Unicode recommends; valid text is returned
// unchanged.
//
// The phone refuses a whole envelope, and the pairing code's JSON cannot be
// written, when a string holds anything else. Host-side text from the desktop
// (computer name, clipboard, app and media names) passes through this before it
// enters either.
std::string validUtf8(std::string_view text);

}  // namespace vemora
