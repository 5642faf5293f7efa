/*
 * Derives a text name for a wire enum value from its descriptor. The prefix is taken from the zero
 * value's name, removed from the value's name, and the remaining underscore-separated words are
 * joined in lower camel case.
 */
#include "MacHostCore/Protocol/ProtoEnumText.hpp"

#include <cctype>
#include <string_view>

namespace vemora {

std::string enumCaseName(const google::protobuf::EnumDescriptor& descriptor, int number) {
  const google::protobuf::EnumValueDescriptor* value = descriptor.FindValueByNumber(number);
  if (value == nullptr) return "UNRECOGNIZED";

  // Every enumeration of the package names its value 0 PREFIX_UNSPECIFIED.
  std::string_view zeroName = descriptor.FindValueByNumber(0)->name();
  // For MESSAGE_TYPE_UNSPECIFIED the prefix is "MESSAGE_TYPE_", so MESSAGE_TYPE_MOUSE_MOVE leaves
  // "MOUSE_MOVE".
  std::string_view prefix = zeroName.substr(0, zeroName.size() - std::string_view("UNSPECIFIED").size());
  std::string_view name = value->name();
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());

  std::string text;
  bool upperNext = false;
  for (char c : name) {
    if (c == '_') {
      // A leading underscore never capitalizes the first letter, so the result always starts lower
      // case.
      upperNext = !text.empty();
      continue;
    }
    auto letter = static_cast<unsigned char>(c);
    text.push_back(static_cast<char>(upperNext ? std::toupper(letter) : std::tolower(letter)));
    upperNext = false;
  }
  return text;
}

}  // namespace vemora
