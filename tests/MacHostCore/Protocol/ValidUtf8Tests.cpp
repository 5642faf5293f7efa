/*
 * Checks that validUtf8 returns well-formed UTF-8 unchanged and replaces ill-formed bytes with
 * U+FFFD. Each case gives an input and the exact expected output.
 */
#include "MacHostCore/Protocol/ValidUtf8.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

// Builds count copies of the three-byte encoding of U+FFFD.
std::string replaced(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += replacement;
  return text;
}

// Each ill-formed part becomes one U+FFFD: a sequence cut short as a whole, a
// byte that can begin no sequence on its own.
TEST(ValidUtf8, KeepsValidTextAndReplacesEachIllFormedPart) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A truncated sequence such as E2 82 becomes a single replacement. Overlong forms, surrogates
  // and values above U+10FFFF become one replacement per byte, because no well-formed sequence
  // starts with their first two bytes.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII with control characters", std::string("a\0b\x01\x7F", 5), std::string("a\0b\x01\x7F", 5)},
      {"two, three and four bytes", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"Latin-1 letter", "Caf\xE9!", "Caf" + replacement + "!"},
      {"lone continuation byte", "\x80", replaced(1)},
      {"sequence cut short", "\xE2\x82", replaced(1)},
      {"sequence cut short before ASCII",
       "\xF0\x9F\x98"
       "A",
       replaced(1) + "A"},
      {"overlong slash", "\xC0\xAF", replaced(2)},
      {"overlong three bytes", "\xE0\x80\xAF", replaced(3)},
      {"surrogate", "\xED\xA0\x80", replaced(3)},
      {"beyond the largest code point", "\xF4\x90\x80\x80", replaced(4)},
      {"bytes that begin nothing", "\xF5\xFF\xFE", replaced(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUtf8(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vemora
