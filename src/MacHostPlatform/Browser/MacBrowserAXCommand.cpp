/*
 * Turns a browser action and the provider's kind into a command: an ordered list of routes to try,
 * plus two flags that say when a disabled or a missing element still counts as done. The
 * constructor fills the routes from routesFor, which chooses per action and per browser family. A
 * route is either a control (a button found by identifier, DOM identifier or subrole) or a menu
 * item (found by identifier, shortcut or both). The helpers in the anonymous namespace only build
 * routes; nothing here reads the accessibility tree.
 */
#include "MacHostPlatform/Browser/MacBrowserAXCommand.hpp"

namespace vemora {

namespace {

using Route = MacBrowserAXCommandRoute;
using Kind = MacBrowserProviderKind;
using Action = HostBrowserAction;
using ControlKind = MacBrowserAXControlSelector::Kind;

constexpr MacBrowserMenuModifiers kCommand = MacBrowserMenuModifiers::command;
constexpr MacBrowserMenuModifiers kShiftCommand = MacBrowserMenuModifiers::shift;
constexpr MacBrowserMenuModifiers kControlCommand = MacBrowserMenuModifiers::control;

Route control(ControlKind kind, std::string value) { return Route::control({kind, std::move(value)}); }

Route menuShortcut(std::string character, MacBrowserMenuModifiers modifiers) {
  // A shortcut-only menu route: no identifiers, no identifier suffix, and one character with its
  // modifiers.
  return Route::menu({{}, std::nullopt, MacBrowserMenuShortcut({std::move(character)}, modifiers)});
}

Route menuIdentifiers(std::set<std::string> identifiers) { return Route::menu({std::move(identifiers), {}, {}}); }

// Identifier and shortcut together: both must agree.
Route menuIdentifierWithShortcut(std::string identifier, std::string character, MacBrowserMenuModifiers modifiers) {
  return Route::menu(
      {{std::move(identifier)}, std::nullopt, MacBrowserMenuShortcut({std::move(character)}, modifiers)});
}

// The safari family's route, or the one route every other family shares.
std::vector<Route> safariOrOthers(Kind kind, Route safari, Route others) {
  return kind == Kind::safari ? std::vector<Route>{std::move(safari)} : std::vector<Route>{std::move(others)};
}

}  // namespace

MacBrowserAXCommand::MacBrowserAXCommand(HostBrowserAction action, const MacBrowserProvider& provider)
    : action(action),
      routes(routesFor(action, provider)),
      allowsDisabledNoop(((1U << static_cast<unsigned>(action)) & 0x40BU) != 0),
      allowsMissingNoop(action == HostBrowserAction::stop) {}

std::vector<MacBrowserAXCommandRoute> MacBrowserAXCommand::routesFor(HostBrowserAction action,
                                                                     const MacBrowserProvider& provider) {
  const Kind kind = provider.kind;
  // Toolbar buttons: the safari family tries its menu item first, firefox presses
  // the button by DOM identifier, and the chromium family only has the menu.
  auto toolbar = [kind](std::string safariMenu, std::string character, std::optional<std::string> safariButton,
                        std::string firefoxButton) {
    switch (kind) {
      case Kind::safari: {
        // For back, Safari's list is the menu item with identifier "Back" and shortcut "[", then
        // the button with identifier "BackButton". For stop the button is absent, so the list
        // holds the menu route alone.
        std::vector<Route> result{menuIdentifierWithShortcut(std::move(safariMenu), character, kCommand)};
        if (safariButton) result.push_back(control(ControlKind::identifier, std::move(*safariButton)));
        return result;
      }
      case Kind::firefox:
        return std::vector<Route>{control(ControlKind::domIdentifier, std::move(firefoxButton))};
      case Kind::chromium:
        // Chromium leaves the switch and gets the shortcut route below, as does any kind value the
        // cases don't list.
        break;
    }
    return std::vector<Route>{menuShortcut(std::move(character), kCommand)};
  };
  // Menu commands: safari selects its item by identifier and shortcut, the others by shortcut.
  auto menuCommand = [kind](std::string safariMenu, std::string character, MacBrowserMenuModifiers modifiers) {
    // The character is copied into the first call, not moved, because the order in which arguments
    // are evaluated is unspecified and the second call still reads it.
    return safariOrOthers(kind, menuIdentifierWithShortcut(std::move(safariMenu), character, modifiers),
                          menuShortcut(character, modifiers));
  };

  switch (action) {
    case Action::back:
      return toolbar("Back", "[", "BackButton", "back-button");
    case Action::forward:
      return toolbar("Forward", "]", "ForwardButton", "forward-button");
    case Action::refresh:
      return toolbar("ReloadPage", "r", "ReloadButton", "reload-button");
    case Action::stop:
      return toolbar("Stop", ".", std::nullopt, "stop-button");
    case Action::newTab:
      return menuCommand("NewTab", "t", kCommand);
    case Action::closeTab:
      return menuCommand("CloseTab", "w", kCommand);
    case Action::newWindow:
      if (kind == Kind::safari) {
        // Safari first tries a menu item picked only by an identifier suffix, with no shortcut,
        // and falls back to command-n.
        return {Route::menu({{}, "?isDefaultProfile=true", std::nullopt}), menuShortcut("n", kCommand)};
      }
      return {menuShortcut("n", kCommand)};
    case Action::closeWindow:
      return menuCommand("CloseWindow", "w", kShiftCommand);
    case Action::zoomIn:
      // Two routes, tried in order: "+" first, then "=".
      return {menuShortcut("+", kCommand), menuShortcut("=", kCommand)};
    case Action::zoomOut:
      return {menuShortcut("-", kCommand)};
    case Action::zoomReset:
      return {menuShortcut("0", kCommand)};
    case Action::fullscreen: {
      // Every family first tries the window's full-screen button by subrole, then a
      // family-specific menu route.
      std::vector<Route> result{control(ControlKind::subrole, "AXFullScreenButton")};
      switch (kind) {
        case Kind::safari:
          result.push_back(menuIdentifiers({"EnterFullScreen"}));
          break;
        case Kind::firefox:
          result.push_back(menuShortcut("f", kControlCommand));
          break;
        case Kind::chromium:
          result.push_back(menuIdentifiers({"toggleFullScreen:", "toggleFullScreen"}));
          break;
      }
      return result;
    }
    case Action::find: {
      auto result = menuCommand("Find", "f", kCommand);
      // Safari ends with a shortcut-only route, so the item can still be reached when the
      // identifier route finds nothing.
      if (kind == Kind::safari) result.push_back(menuShortcut("f", kCommand));
      return result;
    }
    case Action::print:
      return menuCommand("Print", "p", kCommand);
    case Action::focusOmnibox: {
      auto result = menuCommand("OpenLocation", "l", kCommand);
      // Firefox puts the address field, found by DOM identifier, ahead of the shortcut route, so
      // its list is that control and then command-l.
      if (kind == Kind::firefox) result.insert(result.begin(), control(ControlKind::domIdentifier, "urlbar-input"));
      return result;
    }
  }
  // An action value outside the switch gets no routes.
  return {};
}

}  // namespace vemora
