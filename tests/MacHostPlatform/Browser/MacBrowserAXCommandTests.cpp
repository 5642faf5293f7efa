/*
 * Unit tests of the browser command route table and its matching rules. routesFor maps an action
 * and a provider kind to an ordered list of routes; each route is either a menu selector
 * (identifiers plus an optional shortcut) or a control selector. The tests pin single table cells,
 * each action's no-op flags, how identifiers, shortcuts and DOM identifiers are compared, route
 * hashing, and the text a match reports. The helpers build a provider of a chosen kind and menu
 * item snapshots with only identifier, command character and modifier mask set.
 */
#include "MacHostPlatform/Browser/MacBrowserAXCommand.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "MacHostPlatform/Browser/MacBrowserAXMatch.hpp"

namespace vemora {
namespace {

using Kind = MacBrowserProviderKind;
using Action = HostBrowserAction;

// Name and bundle identifier are fixed; only the kind changes which routes routesFor returns.
MacBrowserProvider providerOfKind(Kind kind) { return {"Test", {"test.browser"}, kind}; }

MacBrowserAXItemSnapshot menuItem(std::optional<std::string> identifier, std::optional<std::string> character,
                                  std::optional<std::uint32_t> modifiers) {
  MacBrowserAXItemSnapshot item;
  item.role = "AXMenuItem";
  item.identifier = std::move(identifier);
  item.commandChar = std::move(character);
  item.commandModifiers = modifiers;
  return item;
}

// Dereferences the first route's menu selector, so it suits only action/kind pairs whose first
// route is a menu route; at(0) throws on an empty list.
MacBrowserMenuSelector menuRoute(Action action, Kind kind) {
  return *MacBrowserAXCommand::routesFor(action, providerOfKind(kind)).at(0).menuSelector();
}

// For Safari back, identifierMatches also checks the shortcut. The same identifier with modifier
// mask 1 fails, as do a different identifier and a missing one.
TEST(MacBrowserMenuSelector, IdentifierAndShortcutMustBothAgree) {
  const auto safariBack = menuRoute(Action::back, Kind::safari);
  EXPECT_TRUE(safariBack.identifierMatches(menuItem("back", "[", 0)));
  EXPECT_FALSE(safariBack.identifierMatches(menuItem("back", "[", 1)));
  EXPECT_FALSE(safariBack.identifierMatches(menuItem("Forward", "[", 0)));
  EXPECT_FALSE(safariBack.identifierMatches(menuItem(std::nullopt, "[", 0)));
}

// The newWindow route matches any identifier ending in its suffix, compared without regard to case
// (the upper-case item passes). It ignores character and mask even when absent, while the suffix
// "=false" fails.
TEST(MacBrowserMenuSelector, SuffixRouteSelectsAnyIdentifierEndingInItWhateverTheShortcut) {
  const auto safariNewWindow = menuRoute(Action::newWindow, Kind::safari);
  EXPECT_TRUE(safariNewWindow.identifierMatches(menuItem("newWindow:?ISDEFAULTPROFILE=TRUE", "x", 5)));
  EXPECT_TRUE(
      safariNewWindow.identifierMatches(menuItem("anything?isDefaultProfile=true", std::nullopt, std::nullopt)));
  EXPECT_FALSE(safariNewWindow.identifierMatches(menuItem("anything?isDefaultProfile=false", "n", 0)));
}

// For Chromium newTab, the character is compared without regard to case ("T" matches), the mask
// must equal exactly, an absent mask never matches, and an AXButton with the same shortcut fails.
TEST(MacBrowserMenuShortcut, MatchesByCharacterAndExactModifierMask) {
  const auto shortcut = *menuRoute(Action::newTab, Kind::chromium).shortcut;
  EXPECT_TRUE(shortcut.matches(menuItem(std::nullopt, "T", 0)));
  EXPECT_FALSE(shortcut.matches(menuItem(std::nullopt, "t", std::nullopt))) << "no mask never matches";
  EXPECT_FALSE(shortcut.matches(menuItem(std::nullopt, "t", 1)));
  auto button = menuItem(std::nullopt, "t", 0);
  button.role = "AXButton";
  EXPECT_FALSE(shortcut.matches(button));

  // A shortcut with no characters matches on glyph number alone: 23 matches and 24 does not.
  MacBrowserMenuShortcut byGlyph({}, MacBrowserMenuModifiers::command, std::nullopt, 23);
  auto withGlyph = menuItem(std::nullopt, std::nullopt, 0);
  withGlyph.commandGlyph = 23;
  EXPECT_TRUE(byGlyph.matches(withGlyph));
  withGlyph.commandGlyph = 24;
  EXPECT_FALSE(byGlyph.matches(withGlyph));
}

// The identifier selector ignores case, but it accepts the AXButton and refuses the AXPopUpButton.
// The DOM selector ignores case and role, yet needs a domIdentifier, which the button lacks.
TEST(MacBrowserAXControlSelector, IdentifierAndSubroleNeedAButtonDomIdentifierAnyRole) {
  MacBrowserAXItemSnapshot button;
  button.role = "AXButton";
  button.identifier = "backbutton";
  MacBrowserAXItemSnapshot popUp = button;
  popUp.role = "AXPopUpButton";
  MacBrowserAXItemSnapshot field;
  field.role = "AXTextField";
  field.domIdentifier = "URLBAR-INPUT";

  MacBrowserAXControlSelector byIdentifier{MacBrowserAXControlSelector::Kind::identifier, "BackButton"};
  MacBrowserAXControlSelector byDom{MacBrowserAXControlSelector::Kind::domIdentifier, "urlbar-input"};
  EXPECT_TRUE(byIdentifier.matches(button));
  EXPECT_FALSE(byIdentifier.matches(popUp));
  EXPECT_TRUE(byDom.matches(field));
  EXPECT_FALSE(byDom.matches(button));
}

// Safari back has two routes and Chromium back has one. zoomIn is the same for all three kinds,
// and its second route is the "=" shortcut. Firefox omnibox tries the urlbar-input DOM control
// first and then a command-key menu shortcut.
TEST(MacBrowserAXCommand, RouteTableCellsAndNoopFlags) {
  auto routes = [](Action action, Kind kind) { return MacBrowserAXCommand::routesFor(action, providerOfKind(kind)); };
  EXPECT_EQ(routes(Action::back, Kind::safari).size(), 2U);
  EXPECT_EQ(routes(Action::back, Kind::chromium).size(), 1U);
  EXPECT_EQ(routes(Action::zoomIn, Kind::safari), routes(Action::zoomIn, Kind::firefox));
  EXPECT_EQ(routes(Action::zoomIn, Kind::safari), routes(Action::zoomIn, Kind::chromium));
  ASSERT_EQ(routes(Action::zoomIn, Kind::chromium).size(), 2U);
  EXPECT_EQ(*routes(Action::zoomIn, Kind::chromium)[1].menuSelector()->shortcut->characters.begin(), "=");

  auto firefoxOmnibox = routes(Action::focusOmnibox, Kind::firefox);
  ASSERT_EQ(firefoxOmnibox.size(), 2U);
  EXPECT_EQ(*firefoxOmnibox[0].controlSelector(),
            (MacBrowserAXControlSelector{MacBrowserAXControlSelector::Kind::domIdentifier, "urlbar-input"}));
  EXPECT_EQ(firefoxOmnibox[1].menuSelector()->shortcut->modifiers, MacBrowserMenuModifiers::command);

  auto chromiumFullscreen = routes(Action::fullscreen, Kind::chromium);
  ASSERT_EQ(chromiumFullscreen.size(), 2U);
  EXPECT_EQ(chromiumFullscreen[0].controlSelector()->value, "AXFullScreenButton");
  EXPECT_EQ(chromiumFullscreen[1].menuSelector()->identifiers,
            (std::set<std::string>{"toggleFullScreen:", "toggleFullScreen"}));
  EXPECT_EQ(routes(Action::closeWindow, Kind::firefox)[0].menuSelector()->shortcut->modifiers,
            MacBrowserMenuModifiers::shift);

  // Walks every action from 0 up to focusOmnibox, taken here as the last enumerator. Only back,
  // forward, stop and zoomReset accept a disabled element as done, and only stop accepts a missing
  // one. Every action has at least one route for each kind.
  for (int index = 0; index <= static_cast<int>(Action::focusOmnibox); ++index) {
    auto action = static_cast<Action>(index);
    MacBrowserAXCommand command(action, providerOfKind(Kind::firefox));
    bool noopOnDisabled =
        action == Action::back || action == Action::forward || action == Action::stop || action == Action::zoomReset;
    EXPECT_EQ(command.allowsDisabledNoop, noopOnDisabled) << index;
    EXPECT_EQ(command.allowsMissingNoop, action == Action::stop) << index;
    for (Kind kind : {Kind::safari, Kind::firefox, Kind::chromium}) {
      EXPECT_FALSE(routes(action, kind).empty()) << index;
    }
  }
}

// Gathers every route in the table and removes duplicates with operator== through a linear search.
// It then expects one distinct hash per distinct route and the same hash when a route is computed
// twice.
TEST(MacBrowserAXCommandRoute, EqualRoutesHashAlikeAndDifferentOnesApart) {
  auto all = [] {
    std::vector<MacBrowserAXCommandRoute> result;
    for (int index = 0; index <= static_cast<int>(Action::focusOmnibox); ++index) {
      for (Kind kind : {Kind::safari, Kind::firefox, Kind::chromium}) {
        for (auto& route : MacBrowserAXCommand::routesFor(static_cast<Action>(index), providerOfKind(kind))) {
          result.push_back(std::move(route));
        }
      }
    }
    return result;
  }();
  std::vector<MacBrowserAXCommandRoute> distinct;
  for (const auto& route : all) {
    if (std::find(distinct.begin(), distinct.end(), route) == distinct.end()) distinct.push_back(route);
  }
  std::unordered_set<std::size_t> hashes;
  for (const auto& route : distinct) hashes.insert(hashValue(route));
  EXPECT_EQ(hashes.size(), distinct.size());
  EXPECT_EQ(hashValue(MacBrowserAXCommand::routesFor(Action::back, providerOfKind(Kind::safari))[0]),
            hashValue(MacBrowserAXCommand::routesFor(Action::back, providerOfKind(Kind::safari))[0]));
}

// The text depends on the match kind. menuIdentifier lists the identifier (dropped when absent),
// then char and modifiers; menuShortcut omits the identifier but adds vk and glyph when set. The
// control kinds print only their own attribute, so an unset subrole leaves "subrole=" empty.
TEST(MacBrowserAXMatch, DescriptionsByKind) {
  using MatchKind = MacBrowserAXMatch::MatchKind;
  auto item = menuItem("NewTab", "t", 0);
  EXPECT_EQ((MacBrowserAXMatch{item, {}, {}, MatchKind::menuIdentifier}).matchDescription(),
            "identifier=NewTab command char=t modifiers=0");
  EXPECT_EQ((MacBrowserAXMatch{menuItem(std::nullopt, "t", 0), {}, {}, MatchKind::menuIdentifier}).matchDescription(),
            "command char=t modifiers=0");
  item.commandVirtualKey = 17;
  item.commandGlyph = 2;
  EXPECT_EQ((MacBrowserAXMatch{item, {}, {}, MatchKind::menuShortcut}).matchDescription(),
            "command char=t vk=17 glyph=2 modifiers=0");
  MacBrowserAXItemSnapshot control;
  control.domIdentifier = "back-button";
  EXPECT_EQ((MacBrowserAXMatch{control, {}, {}, MatchKind::controlDOMIdentifier}).matchDescription(),
            "dom=back-button");
  EXPECT_EQ((MacBrowserAXMatch{control, {}, {}, MatchKind::controlSubrole}).matchDescription(), "subrole=");
}

}  // namespace
}  // namespace vemora
