#pragma once

#include <string>
#include <vector>

#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"

namespace vemora {

// Reads one element's attributes and children. A request that fails is not an
// error here: the element then has no attributes or no children.
namespace MacBrowserAXElementNode {

// Every attribute a snapshot can hold, in order.
const std::vector<std::string>& allAttributes();
// What a control search tests.
const std::vector<std::string>& controlAttributes();
// What a menu search tests.
const std::vector<std::string>& menuAttributes();

MacBrowserAXItemSnapshot shallowSnapshot(MacBrowserAXElementTree& tree, const MacBrowserAXElement& element,
                                         const std::vector<std::string>& attributes);
std::vector<MacBrowserAXElement> children(MacBrowserAXElementTree& tree, const MacBrowserAXElement& element);

}  // namespace MacBrowserAXElementNode

// The label a found element's path shows for one element.
namespace MacBrowserAXMatcher {
std::string diagnosticLabel(const MacBrowserAXItemSnapshot& snapshot);
}

}  // namespace vemora
