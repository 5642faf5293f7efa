#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>

#include <string>

namespace vemora {

// The text form of a wire enumeration value: "unspecified" for 0, the value name
// without the enumeration's prefix in lower camel case (MESSAGE_TYPE_MOUSE_MOVE
// gives "mouseMove"), and "UNRECOGNIZED" for a number without a name.
std::string enumCaseName(const google::protobuf::EnumDescriptor& descriptor, int number);

template <class Enum>
std::string enumCaseName(Enum value) {
  return enumCaseName(*google::protobuf::GetEnumDescriptor<Enum>(), static_cast<int>(value));
}

}  // namespace vemora
