/*
 * Checks that utf8Prefix keeps at most maxBytes bytes of the text and ends before any character
 * the cut would split.
 */
#include "Base/Support/Utf8Prefix.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemora {
namespace {

// "é" is two bytes, "€" three, "😀" four: a cut inside one leaves it out whole.
TEST(Utf8Prefix, CutsAtTheLastCharacterBoundaryWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  const Case cases[] = {
      {"shorter than the limit", "abc", 10, "abc"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"inside a two-byte character", "ab\xC3\xA9", 3, "ab"},
      {"after a two-byte character", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"inside a three-byte character", "a\xE2\x82\xAC", 3, "a"},
      {"inside a four-byte character", "\xF0\x9F\x98\x80!", 3, ""},
      {"nothing allowed", "abc", 0, ""},
  };
  // A limit of 3 on "a" plus a three-byte character ends inside that character, so only "a" stays;
  // a limit of 0 gives the empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.expected);
  }
}

}  // namespace
}  // namespace vemora
