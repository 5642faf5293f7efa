/*
 * Reads an element's attributes into a snapshot and its children into a list, turning every failed
 * request into an empty result. shallowSnapshot asks for a named attribute list in one request. It
 * hands each returned value, paired by position with its name, to assign, which stores it in the
 * matching snapshot field when its type fits. Each search uses its own attribute list, so each
 * visited element costs only the reads its test needs. diagnosticLabel picks the most telling text
 * of a snapshot for path labels.
 */
#include "MacHostPlatform/Browser/MacBrowserAXElementNode.hpp"

#include <limits>
#include <map>
#include <string_view>

namespace vemora {

namespace {

// A value of any other type, including an absent one, reads as no text.
std::optional<std::string> text(const MacBrowserAXValue& value) {
  if (const auto* string = std::get_if<std::string>(&value)) return *string;
  return std::nullopt;
}

std::optional<std::int64_t> number(const MacBrowserAXValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  return std::nullopt;
}

// A mask outside the field's range cannot be held, so it counts as absent.
std::optional<std::uint32_t> modifierMask(const MacBrowserAXValue& value) {
  auto integer = number(value);
  // For example, -1 or 2^32 give no mask rather than a wrapped one.
  if (!integer || *integer < 0 || *integer > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*integer);
}

void assign(MacBrowserAXItemSnapshot& snapshot, const std::string& name, const MacBrowserAXValue& value) {
  using Snapshot = MacBrowserAXItemSnapshot;
  // Member pointers map attribute names to snapshot fields; a name in neither map and not handled
  // below is ignored.
  static const std::map<std::string_view, std::optional<std::string> Snapshot::*> texts{
      {"AXRole", &Snapshot::role},
      {"AXSubrole", &Snapshot::subrole},
      {"AXIdentifier", &Snapshot::identifier},
      {"AXDOMIdentifier", &Snapshot::domIdentifier},
      {"AXTitle", &Snapshot::title},
      {"AXDescription", &Snapshot::description},
      {"AXHelp", &Snapshot::help},
      {"AXMenuItemCmdChar", &Snapshot::commandChar}};
  static const std::map<std::string_view, std::optional<std::int64_t> Snapshot::*> numbers{
      {"AXMenuItemCmdVirtualKey", &Snapshot::commandVirtualKey}, {"AXMenuItemCmdGlyph", &Snapshot::commandGlyph}};
  if (auto field = texts.find(name); field != texts.end()) {
    snapshot.*(field->second) = text(value);
  } else if (auto field = numbers.find(name); field != numbers.end()) {
    snapshot.*(field->second) = number(value);
  } else if (name == "AXEnabled") {
    // Anything but a flag, including an absent attribute, counts as enabled.
    snapshot.isEnabled = std::holds_alternative<bool>(value) ? std::get<bool>(value) : true;
  } else if (name == "AXMenuItemCmdModifiers") {
    snapshot.commandModifiers = modifierMask(value);
  }
}

}  // namespace

namespace MacBrowserAXElementNode {

const std::vector<std::string>& allAttributes() {
  static const std::vector<std::string> names{"AXRole",
                                              "AXSubrole",
                                              "AXIdentifier",
                                              "AXDOMIdentifier",
                                              "AXTitle",
                                              "AXDescription",
                                              "AXHelp",
                                              "AXEnabled",
                                              "AXMenuItemCmdChar",
                                              "AXMenuItemCmdVirtualKey",
                                              "AXMenuItemCmdGlyph",
                                              "AXMenuItemCmdModifiers"};
  return names;
}

const std::vector<std::string>& controlAttributes() {
  static const std::vector<std::string> names{"AXRole", "AXSubrole", "AXIdentifier", "AXDOMIdentifier", "AXEnabled"};
  return names;
}

const std::vector<std::string>& menuAttributes() {
  static const std::vector<std::string> names{"AXRole",
                                              "AXIdentifier",
                                              "AXEnabled",
                                              "AXMenuItemCmdChar",
                                              "AXMenuItemCmdVirtualKey",
                                              "AXMenuItemCmdGlyph",
                                              "AXMenuItemCmdModifiers"};
  return names;
}

MacBrowserAXItemSnapshot shallowSnapshot(MacBrowserAXElementTree& tree, const MacBrowserAXElement& element,
                                         const std::vector<std::string>& attributes) {
  MacBrowserAXItemSnapshot snapshot;
  auto reply = tree.copyMultipleAttributeValues(element, attributes);
  // On a failed request every field keeps its default.
  if (reply.error != MacBrowserAXErrors::success || !reply.value) return snapshot;
  const auto& values = *reply.value;
  // Values pair with names by position; a reply shorter than the name list leaves the remaining
  // fields at their defaults.
  for (std::size_t i = 0; i < attributes.size() && i < values.size(); ++i) assign(snapshot, attributes[i], values[i]);
  return snapshot;
}

std::vector<MacBrowserAXElement> children(MacBrowserAXElementTree& tree, const MacBrowserAXElement& element) {
  auto reply = tree.children(element);
  // A failed request reads as no children, which ends a search's descent at this element.
  if (reply.error != MacBrowserAXErrors::success || !reply.value) return {};
  return std::move(*reply.value);
}

}  // namespace MacBrowserAXElementNode

namespace MacBrowserAXMatcher {

std::string diagnosticLabel(const MacBrowserAXItemSnapshot& snapshot) {
  // Takes the first non-empty value among identifier, DOM identifier, subrole, title and
  // description, then the role, then "AXElement". For example, a button with only the title
  // "Reload" gets "Reload".
  for (const auto* candidate :
       {&snapshot.identifier, &snapshot.domIdentifier, &snapshot.subrole, &snapshot.title, &snapshot.description}) {
    if (*candidate && !(*candidate)->empty()) return **candidate;
  }
  return snapshot.role.value_or("AXElement");
}

}  // namespace MacBrowserAXMatcher

}  // namespace vemora
