#pragma once

#include <google/protobuf/message.h>

#include <cstddef>

namespace vemora {

// Equality of the wire model: every field (presence first where a field has it),
// floats as numbers (+0.0 equals -0.0, NaN equals nothing), strings up to Unicode
// canonical equivalence, and the unrecognised fields byte for byte. Protobuf's own
// differencer compares floats bitwise and unknown fields by content, hence this.
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash that agrees with messagesEqual.
std::size_t messageHash(const google::protobuf::Message& message);

}  // namespace vemora
