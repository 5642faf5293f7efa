#include "Base/Support/LineSafeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemora {
namespace {

// A file name another user chose must not end our line, draw a second one that
// reads as ours, turn the words around it, or reach the terminal as a command.
TEST(LineSafeText, EscapesWhatCouldEndTheLineOrReachTheTerminalAndKeepsPrintableText) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "/home/me/.config/Vemora", "/home/me/.config/Vemora"},
      {"printable UTF-8 of every length", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a forged second line and a title", "a\nThe host could not start\rb\x1b]2;title\x07",
       "a\\nThe host could not start\\rb\\x1b]2;title\\x07"},
      {"tab, NUL-free C0 and DEL", std::string("\t\x01\x1f\x7f"), "\\t\\x01\\x1f\\x7f"},
      {"C1 as UTF-8 (CSI)",
       "x\xC2\x9B"
       "31m",
       "x\\u009b31m"},
      {"bytes that are not UTF-8", "\x9B\xFF\xC3", "\\x9b\\xff\\xc3"},
      {"an overlong form and a surrogate", "\xC0\x8A\xED\xA0\x80", "\\xc0\\x8a\\xed\\xa0\\x80"},
      {"the backslash itself", "a\\nb", "a\\\\nb"},
      // Each reorders what follows it on screen: "txt.exe" shown as "exe.txt".
      {"bidirectional controls", "a\u202A\u202B\u202C\u202D\u202Eb\u2066\u2067\u2068\u2069c\u200E\u200F\u061C",
       "a\\u202a\\u202b\\u202c\\u202d\\u202eb\\u2066\\u2067\\u2068\\u2069c\\u200e\\u200f\\u061c"},
      {"line and paragraph separators", "a\u2028The host could not start\u2029b",
       "a\\u2028The host could not start\\u2029b"},
      {"their neighbours, and the joiner emoji need", "\u2027\u202F\u2065\u206A\u200D\u061B\u061D",
       "\u2027\u202F\u2065\u206A\u200D\u061B\u061D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lineSafe(c.text), c.shown);
  }
}

}  // namespace
}  // namespace vemora
