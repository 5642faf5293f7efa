#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` from outside (a file name another user chose, a path, a program's
// words) as it may stand inside one of our lines: each control character
// (C0, DEL and C1) and each byte that is not UTF-8 is written out as an escape
// ("\n", "\r", "\t", "\x1b", "\u009b", "\xff"), and so is the backslash
// ("\\"), so that the text can neither end the line, nor move the cursor, set
// the terminal's title or pass for a line of ours, nor be mistaken for one
// that holds the escape itself. Printable UTF-8 is kept as it is.
std::string lineSafe(std::string_view text);

}  // namespace vemora
