/*
 * Tests one element snapshot against a control selector, comparing text without regard to case.
 */
#include "MacHostPlatform/Browser/MacBrowserAXControlSelector.hpp"

#include "MacHostPlatform/Browser/CaseBlindText.hpp"

namespace vemora {

namespace {
bool presentAndEqual(const std::optional<std::string>& attribute, const std::string& value) {
  return attribute && equalsIgnoringCase(*attribute, value);
}
}  // namespace

bool MacBrowserAXControlSelector::matches(const MacBrowserAXItemSnapshot& snapshot) const {
  // Identifier and subrole selectors accept only button elements, while a DOM identifier selector
  // accepts any role. An attribute the snapshot lacks never matches.
  bool isButton = snapshot.role == kAXButtonRole;
  switch (kind) {
    case Kind::identifier:
      return isButton && presentAndEqual(snapshot.identifier, value);
    case Kind::domIdentifier:
      return presentAndEqual(snapshot.domIdentifier, value);
    case Kind::subrole:
      return isButton && presentAndEqual(snapshot.subrole, value);
  }
  return false;
}

}  // namespace vemora
