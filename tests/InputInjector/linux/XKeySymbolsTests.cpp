// GoogleTest first: X11's headers define None as a macro, which its own headers use as a name.
#include <gtest/gtest.h>

#include "InputInjector/linux/XKeySymbols.hpp"

#include <X11/keysym.h>

namespace vemora {
namespace {

TEST(XKeySymbols, CharactersTypeAsLatin1OrUnicodeKeysymsAndLineBreaksAsReturn) {
  const std::vector<std::pair<char32_t, KeySym>> cases = {
      {U'a', XK_a},
      {U'~', XK_asciitilde},
      {U'\u00e9', XK_eacute},
      {U'\u20ac', 0x10020AC},
      {U'\U0001F600', 0x101F600},
      {U'\n', XK_Return},
      {U'\r', XK_Return},
      {U'\t', XK_Tab},
  };
  for (auto [character, keysym] : cases) {
    EXPECT_EQ(keysymForCharacter(character), keysym) << std::hex << static_cast<unsigned>(character);
  }
}

TEST(XKeySymbols, ModifierCodesAreTheLeftModifierKeysAndUnknownCodesHaveNone) {
  EXPECT_EQ(keysymForKeyCode(56), XK_Shift_L);
  EXPECT_EQ(keysymForKeyCode(59), XK_Control_L);
  EXPECT_EQ(keysymForKeyCode(58), XK_Alt_L);
  EXPECT_EQ(keysymForKeyCode(55), XK_Super_L);
  EXPECT_EQ(keysymForKeyCode(116), XK_Prior);
  EXPECT_EQ(keysymForKeyCode(200), std::nullopt);
}

}  // namespace
}  // namespace vemora
