#include "MacHostPlatform/Browser/linux/LinuxBrowserShortcuts.hpp"

namespace vemora {

namespace {

// USB HID keyboard usages of the keys the chords use.
namespace Usage {
constexpr std::uint32_t f = 9, l = 15, n = 17, p = 19, r = 21, t = 23, w = 26;
constexpr std::uint32_t zero = 39, escape = 41, minus = 45, equalsAndPlus = 46, f11 = 68;
constexpr std::uint32_t rightArrow = 79, leftArrow = 80;
}  // namespace Usage

constexpr HostKeyModifiers ctrl = HostKeyModifiers::control;
constexpr HostKeyModifiers alt = HostKeyModifiers::alt;

}  // namespace

LinuxBrowserShortcut linuxBrowserShortcut(HostBrowserAction action) {
  switch (action) {
    case HostBrowserAction::back:
      return {Usage::leftArrow, alt, "alt+left"};
    case HostBrowserAction::forward:
      return {Usage::rightArrow, alt, "alt+right"};
    case HostBrowserAction::refresh:
      return {Usage::r, ctrl, "ctrl+r"};
    case HostBrowserAction::stop:
      return {Usage::escape, {}, "escape"};
    case HostBrowserAction::newTab:
      return {Usage::t, ctrl, "ctrl+t"};
    case HostBrowserAction::closeTab:
      return {Usage::w, ctrl, "ctrl+w"};
    case HostBrowserAction::newWindow:
      return {Usage::n, ctrl, "ctrl+n"};
    case HostBrowserAction::closeWindow:
      return {Usage::w, ctrl | HostKeyModifiers::shift, "ctrl+shift+w"};
    case HostBrowserAction::zoomIn:
      // The key that carries plus; browsers zoom in on it with or without shift.
      return {Usage::equalsAndPlus, ctrl, "ctrl+plus"};
    case HostBrowserAction::zoomOut:
      return {Usage::minus, ctrl, "ctrl+minus"};
    case HostBrowserAction::zoomReset:
      return {Usage::zero, ctrl, "ctrl+0"};
    case HostBrowserAction::fullscreen:
      return {Usage::f11, {}, "f11"};
    case HostBrowserAction::find:
      return {Usage::f, ctrl, "ctrl+f"};
    case HostBrowserAction::print:
      return {Usage::p, ctrl, "ctrl+p"};
    case HostBrowserAction::focusOmnibox:
      return {Usage::l, ctrl, "ctrl+l"};
  }
  return {};
}

}  // namespace vemora
