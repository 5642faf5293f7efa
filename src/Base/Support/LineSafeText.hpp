#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` from outside (a file name another user chose, a path, a program's
// words) as it may stand inside one of our lines: each control character
// (C0, DEL and C1), each bidirectional control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), the line and paragraph separators
// (U+2028, U+2029) and each byte that is not UTF-8 are written out as an escape
// ("\n", "\r", "\t", "\x1b", "\u009b", "\u202e", "\xff"), and so is the
// backslash ("\\"). The text then stays on the line it stands in: it cannot
// end that line or start another, move the cursor, set the terminal's title or
// reorder the words around it, and its bytes can be read back from it, since
// an escape cannot be mistaken for text that holds one. It can still hold words
// that read like ours: callers set it apart (in quotes, or last on the line)
// where that matters. Printable UTF-8 is kept as it is.
std::string lineSafe(std::string_view text);

}  // namespace vemora
