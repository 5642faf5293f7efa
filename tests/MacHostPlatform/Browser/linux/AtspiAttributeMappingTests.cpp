/*
 * Checks two functions of AtspiAttributeMapping: roleName, which renames some AT-SPI role names
 * and passes the rest through unchanged, and menuShortcut, which reads the shortcut from the third
 * semicolon-separated field of a key binding.
 */
#include "MacHostPlatform/Browser/linux/AtspiAttributeMapping.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

using AtspiAttributeMapping::MenuShortcut;

TEST(AtspiAttributeMapping, RolesTheRoutesNameAreMappedTheRestKeepTheirName) {
  EXPECT_EQ(AtspiAttributeMapping::roleName("push button"), "AXButton");
  EXPECT_EQ(AtspiAttributeMapping::roleName("menu item"), "AXMenuItem");
  EXPECT_EQ(AtspiAttributeMapping::roleName("check menu item"), "AXMenuItem");
  EXPECT_EQ(AtspiAttributeMapping::roleName("document web"), "AXWebArea");
  EXPECT_EQ(AtspiAttributeMapping::roleName("toggle button"), "toggle button");
  EXPECT_EQ(AtspiAttributeMapping::roleName(""), "");
}

TEST(AtspiAttributeMapping, MenuShortcutsAreReadFromTheThirdFieldOfAKeyBinding) {
  struct Case {
    const char* binding;
    std::optional<MenuShortcut> shortcut;
  };
  // Keys come out lowercased, and names such as plus, minus or bracketleft become their character;
  // a binding with no third field, an empty one, or only modifiers (closed or not) gives nullopt.
  const std::vector<Case> cases{
      {"T;<Alt>F:T;<Control>T", MenuShortcut{"t", 0}},
      {"w;<Alt>f:w;<Control><Shift>W", MenuShortcut{"w", 1}},
      {";;<Primary>plus", MenuShortcut{"+", 0}},
      {";;<Ctrl>minus", MenuShortcut{"-", 0}},
      {";;<Control>bracketleft", MenuShortcut{"[", 0}},
      {";;<Control><Alt>f", MenuShortcut{"f", 2}},
      {";;<Control><Super>f", MenuShortcut{"f", 4}},
      {";;F11", MenuShortcut{"f11", 8}},
      {";;<Alt>Left", MenuShortcut{"left", 10}},
      {"<Alt>F;", std::nullopt},
      {"", std::nullopt},
      {";;", std::nullopt},
      {";;<Control>", std::nullopt},
      {";;<Control", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the binding names which case failed.
    EXPECT_EQ(AtspiAttributeMapping::menuShortcut(c.binding), c.shortcut) << c.binding;
  }
}

}  // namespace
}  // namespace vemora
