#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MacHostPlatform/Browser/MacBrowserAXControlSelector.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXMatch.hpp"
#include "MacHostPlatform/Browser/MacBrowserMenuSelector.hpp"

namespace vemora {

struct MacBrowserAXLocatedElement {
  MacBrowserAXElement element;
  MacBrowserAXMatch match;
};

// Where a walk along an index path ended, and the label of every element on the way.
struct MacBrowserAXWalk {
  MacBrowserAXElement element;
  MacBrowserAXItemSnapshot snapshot;
  std::vector<std::string> labels;  // one more than the path's steps when the walk went the whole way
};

// Breadth-first searches below a root. Every visited element costs requests to
// the browser, so the searches stop at a depth limit and never enter web-page
// content (an element with the web-area role).
namespace MacBrowserAXElementFinder {

// The tree comes from another process, which may claim any number of elements: a
// search gives up after this many, far more than a browser's own controls (a
// few hundred) and menus.
inline constexpr int kMaxVisitedElements = 10000;

MacBrowserAXWalk walk(MacBrowserAXElementTree& tree, const std::vector<std::int64_t>& indexPath,
                      const MacBrowserAXElement& root);

// The first element with exactly this role, for a tree that has to look for what
// another one reports as an attribute (a menu bar somewhere in a window).
std::optional<MacBrowserAXElement> firstWithRole(MacBrowserAXElementTree& tree, const MacBrowserAXElement& root,
                                                 std::string_view role, int maxDepth);

std::optional<MacBrowserAXLocatedElement> matchControl(MacBrowserAXElementTree& tree,
                                                       const MacBrowserAXControlSelector& selector,
                                                       const MacBrowserAXElement& root, int maxDepth);

// Items chosen by identifier prefer an enabled one; a shortcut-only selector takes
// the first item with the shortcut, enabled or not.
std::optional<MacBrowserAXLocatedElement> matchMenu(MacBrowserAXElementTree& tree,
                                                    const MacBrowserMenuSelector& selector,
                                                    const MacBrowserAXElement& menuBar, int maxDepth);

}  // namespace MacBrowserAXElementFinder

}  // namespace vemora
