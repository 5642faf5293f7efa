#include "MacHostCore/Protocol/MessageCoding.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>
#include <memory>
#include <mutex>

namespace vemora {

namespace {

// Malformed input from a phone is an expected event reported through our own
// error; the runtime's stderr logging of it would only add noise.
void silenceProtobufLogging() {
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(nullptr); });
}

// True when the whole of `bytes` is one valid encoding. The flat-array parser is
// the quicker one and applies protobuf's default nesting limit, so it serves
// whenever that is the limit asked for.
bool parseWhole(std::span<const std::uint8_t> bytes, google::protobuf::Message& message, int nestingLimit) {
  const int size = static_cast<int>(bytes.size());
  if (nestingLimit == google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit()) {
    return message.ParseFromArray(bytes.data(), size);
  }
  google::protobuf::io::CodedInputStream input(bytes.data(), size);
  input.SetRecursionLimit(nestingLimit);
  return message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
}

}  // namespace

Bytes encodeMessage(const google::protobuf::Message& message) {
  Bytes bytes(message.ByteSizeLong());
  if (!bytes.empty()) message.SerializeWithCachedSizesToArray(bytes.data());
  return bytes;
}

void decodeMessageInto(std::span<const std::uint8_t> bytes, google::protobuf::Message& message, int nestingLimit) {
  std::unique_ptr<google::protobuf::Message> decoded(message.New());
  detail::decodeMessageOver(bytes, *decoded, nestingLimit);
  message.GetReflection()->Swap(&message, decoded.get());
}

void detail::decodeMessageOver(std::span<const std::uint8_t> bytes, google::protobuf::Message& message,
                               int nestingLimit) {
  silenceProtobufLogging();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw ProtobufDecodingError("Cannot decode " + message.GetDescriptor()->full_name() + ": input too large.");
  }
  if (!parseWhole(bytes, message, nestingLimit)) {
    throw ProtobufDecodingError("Cannot decode " + message.GetDescriptor()->full_name() +
                                ": the bytes are not a valid encoding.");
  }
}

}  // namespace vemora
