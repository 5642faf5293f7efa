#pragma once

#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"

namespace vemora {

// The element tree of AT-SPI 2. libatspi keeps one connection to the
// accessibility bus per process and is not thread-safe, so every tree in the
// process shares one thread that owns it for the life of the process. The
// process counts as trusted while the accessibility bus answers; libatspi ends
// the process when asked to work without a bus, so the bus is probed first and
// libatspi is only started once it is there.
//
// Attributes: the role (mapped to the names the routes use), the `id` object
// attribute as identifier and DOM identifier, the name as title, the
// description, the enabled state, and for menu items the shortcut of their
// first action's key binding. A press runs the element's first action, or gives
// an editable element the keyboard focus. The application's windows are listed
// active window first, as the routes expect the frontmost window to come first.
class AtspiElementTree : public MacBrowserAXElementTree {
 public:
  AtspiElementTree() = default;

  asio::any_io_executor executor() override;
  bool isProcessTrusted() override;
  MacBrowserAXElement applicationElement(std::int32_t processIdentifier) override;
  void setMessagingTimeout(const MacBrowserAXElement& element, double seconds) override;
  MacBrowserAXReply<MacBrowserAXElement> menuBar(const MacBrowserAXElement& application) override;
  MacBrowserAXReply<std::vector<MacBrowserAXElement>> children(const MacBrowserAXElement& element) override;
  MacBrowserAXReply<std::vector<MacBrowserAXValue>> copyMultipleAttributeValues(
      const MacBrowserAXElement& element, const std::vector<std::string>& names) override;
  MacBrowserAXErrorCode performPress(const MacBrowserAXElement& element) override;
};

}  // namespace vemora
