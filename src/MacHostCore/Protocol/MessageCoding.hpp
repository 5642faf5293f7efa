#pragma once

#include <google/protobuf/message.h>

#include <span>
#include <stdexcept>

#include "Base/Bytes.hpp"

namespace vemora {

// Bytes that are no valid encoding of the expected message: a truncated or
// malformed field, invalid UTF-8 in a string, or nesting beyond the limit.
class ProtobufDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kDefaultNestingLimit = 100;

Bytes encodeMessage(const google::protobuf::Message& message);

// Decodes the whole of `bytes` into `message`, which is left untouched on failure.
// Unrecognised fields are kept.
void decodeMessageInto(std::span<const std::uint8_t> bytes, google::protobuf::Message& message,
                       int nestingLimit = kDefaultNestingLimit);

namespace detail {
// Decodes the whole of `bytes` over `message`, which holds part of them on failure.
void decodeMessageOver(std::span<const std::uint8_t> bytes, google::protobuf::Message& message, int nestingLimit);
}  // namespace detail

template <class Message>
Message decodeMessage(std::span<const std::uint8_t> bytes, int nestingLimit = kDefaultNestingLimit) {
  // A fresh message that fails to decode is dropped, so it is decoded into
  // directly, without the copy that keeps decodeMessageInto's target untouched.
  Message message;
  detail::decodeMessageOver(bytes, message, nestingLimit);
  return message;
}

}  // namespace vemora
