/*
 * Compares and hashes protobuf messages through reflection, walking every field of the descriptor
 * in declaration order. Repeated fields are compared element by element after their sizes.
 * Singular fields with presence are compared on presence first, and only on their value when both
 * sides have them. Scalars go through fieldValue, which uses one pair of reflection getters to
 * read either a singular or an indexed repeated value. Text is compared and hashed in NFC form,
 * bytes fields exactly, submessages by recursion, and unknown fields as serialized bytes.
 * messageHash mixes the same items, in the same order, as messagesEqual checks them, so equal
 * messages hash alike.
 */
#include "MacHostCore/Protocol/MessageEquality.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <functional>
#include <string>

namespace vemora {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// NFC form, so that canonically equivalent texts compare and hash alike.
std::string canonicalText(const std::string& text) {
  // If ICU cannot supply or apply NFC, the text is returned unchanged, and comparison and hashing
  // fall back to the raw bytes.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

// Unknown fields are serialized so that they can be compared and hashed byte for byte.
std::string unknownFieldBytes(const Message& message) {
  std::string bytes;
  message.GetReflection()->GetUnknownFields(message).SerializeToString(&bytes);
  return bytes;
}

// Reads element `index` of a repeated field, or the singular value when index < 0.
template <class T>
T fieldValue(const Message& m, const FieldDescriptor* f, int index,
             T (Reflection::*single)(const Message&, const FieldDescriptor*) const,
             T (Reflection::*repeated)(const Message&, const FieldDescriptor*, int) const) {
  const Reflection* r = m.GetReflection();
  // Callers pass -1 for a singular field and the element index for a repeated one.
  return index < 0 ? (r->*single)(m, f) : (r->*repeated)(m, f, index);
}

bool valuesEqual(const Message& a, const Message& b, const FieldDescriptor* f, int index) {
  const Reflection* r = a.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return fieldValue(a, f, index, &Reflection::GetInt32, &Reflection::GetRepeatedInt32) ==
             fieldValue(b, f, index, &Reflection::GetInt32, &Reflection::GetRepeatedInt32);
    case FieldDescriptor::CPPTYPE_INT64:
      return fieldValue(a, f, index, &Reflection::GetInt64, &Reflection::GetRepeatedInt64) ==
             fieldValue(b, f, index, &Reflection::GetInt64, &Reflection::GetRepeatedInt64);
    case FieldDescriptor::CPPTYPE_UINT32:
      return fieldValue(a, f, index, &Reflection::GetUInt32, &Reflection::GetRepeatedUInt32) ==
             fieldValue(b, f, index, &Reflection::GetUInt32, &Reflection::GetRepeatedUInt32);
    case FieldDescriptor::CPPTYPE_UINT64:
      return fieldValue(a, f, index, &Reflection::GetUInt64, &Reflection::GetRepeatedUInt64) ==
             fieldValue(b, f, index, &Reflection::GetUInt64, &Reflection::GetRepeatedUInt64);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return fieldValue(a, f, index, &Reflection::GetDouble, &Reflection::GetRepeatedDouble) ==
             fieldValue(b, f, index, &Reflection::GetDouble, &Reflection::GetRepeatedDouble);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return fieldValue(a, f, index, &Reflection::GetFloat, &Reflection::GetRepeatedFloat) ==
             fieldValue(b, f, index, &Reflection::GetFloat, &Reflection::GetRepeatedFloat);
    case FieldDescriptor::CPPTYPE_BOOL:
      return fieldValue(a, f, index, &Reflection::GetBool, &Reflection::GetRepeatedBool) ==
             fieldValue(b, f, index, &Reflection::GetBool, &Reflection::GetRepeatedBool);
    case FieldDescriptor::CPPTYPE_ENUM:
      return fieldValue(a, f, index, &Reflection::GetEnumValue, &Reflection::GetRepeatedEnumValue) ==
             fieldValue(b, f, index, &Reflection::GetEnumValue, &Reflection::GetRepeatedEnumValue);
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string x = fieldValue(a, f, index, &Reflection::GetString, &Reflection::GetRepeatedString);
      std::string y = fieldValue(b, f, index, &Reflection::GetString, &Reflection::GetRepeatedString);
      // Bytes fields never go through normalization. Identical strings return at once, without the
      // cost of normalizing.
      if (f->type() == FieldDescriptor::TYPE_BYTES || x == y) return x == y;
      // NFC makes a precomposed "é" equal to "e" followed by a combining acute accent.
      return canonicalText(x) == canonicalText(y);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Nested messages recurse through messagesEqual, so their unknown fields and presence rules
      // apply too.
      return index < 0 ? messagesEqual(r->GetMessage(a, f), r->GetMessage(b, f))
                       : messagesEqual(r->GetRepeatedMessage(a, f, index), r->GetRepeatedMessage(b, f, index));
  }
  // This is reached only for a cpp_type that none of the cases names.
  return false;
}

template <class T>
std::size_t hashOf(const T& value) {
  return std::hash<T>{}(value);
}

std::size_t valueHash(const Message& m, const FieldDescriptor* f, int index) {
  const Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return hashOf(fieldValue(m, f, index, &Reflection::GetInt32, &Reflection::GetRepeatedInt32));
    case FieldDescriptor::CPPTYPE_INT64:
      return hashOf(fieldValue(m, f, index, &Reflection::GetInt64, &Reflection::GetRepeatedInt64));
    case FieldDescriptor::CPPTYPE_UINT32:
      return hashOf(fieldValue(m, f, index, &Reflection::GetUInt32, &Reflection::GetRepeatedUInt32));
    case FieldDescriptor::CPPTYPE_UINT64:
      return hashOf(fieldValue(m, f, index, &Reflection::GetUInt64, &Reflection::GetRepeatedUInt64));
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value = fieldValue(m, f, index, &Reflection::GetDouble, &Reflection::GetRepeatedDouble);
      // +0.0 and -0.0 compare equal but may hash differently, so every zero hashes to 0. NaN
      // equals nothing, so its hash never has to agree with another value.
      return value == 0 ? 0 : hashOf(value);
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      float value = fieldValue(m, f, index, &Reflection::GetFloat, &Reflection::GetRepeatedFloat);
      return value == 0 ? 0 : hashOf(value);
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      return hashOf(fieldValue(m, f, index, &Reflection::GetBool, &Reflection::GetRepeatedBool));
    case FieldDescriptor::CPPTYPE_ENUM:
      return hashOf(fieldValue(m, f, index, &Reflection::GetEnumValue, &Reflection::GetRepeatedEnumValue));
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value = fieldValue(m, f, index, &Reflection::GetString, &Reflection::GetRepeatedString);
      // This hashes the same NFC form that valuesEqual compares, so equivalent texts hash alike.
      return hashOf(f->type() == FieldDescriptor::TYPE_BYTES ? value : canonicalText(value));
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return messageHash(index < 0 ? r->GetMessage(m, f) : r->GetRepeatedMessage(m, f, index));
  }
  return 0;
}

void combine(std::size_t& seed, std::size_t value) {
  // The mix depends on the order of the calls, so the same values in a different order or under a
  // different field give a different seed.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

bool messagesEqual(const Message& a, const Message& b) {
  const google::protobuf::Descriptor* descriptor = a.GetDescriptor();
  // Messages of different types are never equal, and a's reflection is only used on b once the
  // descriptors match.
  if (descriptor != b.GetDescriptor()) return false;
  const Reflection* r = a.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* f = descriptor->field(i);
    if (f->is_repeated()) {
      int size = r->FieldSize(a, f);
      // A size mismatch ends the comparison before any element is read.
      if (size != r->FieldSize(b, f)) return false;
      for (int k = 0; k < size; ++k) {
        if (!valuesEqual(a, b, f, k)) return false;
      }
      continue;
    }
    // For a field with presence, an absent field differs from one explicitly set to its default
    // value.
    if (f->has_presence()) {
      bool present = r->HasField(a, f);
      if (present != r->HasField(b, f)) return false;
      if (!present) continue;
    }
    if (!valuesEqual(a, b, f, -1)) return false;
  }
  // Unknown fields are compared last, byte for byte.
  return unknownFieldBytes(a) == unknownFieldBytes(b);
}

std::size_t messageHash(const Message& message) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  // Seeding with the type's full name makes two different types with identical contents hash
  // apart.
  std::size_t seed = hashOf(descriptor->full_name());
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* f = descriptor->field(i);
    // Mixing in the field number ties each value to its field.
    combine(seed, static_cast<std::size_t>(f->number()));
    if (f->is_repeated()) {
      int size = r->FieldSize(message, f);
      // Mixing in the size makes [1],[2] hash differently from [1,2] spread across two repeated
      // fields.
      combine(seed, static_cast<std::size_t>(size));
      for (int k = 0; k < size; ++k) combine(seed, valueHash(message, f, k));
      continue;
    }
    if (f->has_presence()) {
      bool present = r->HasField(message, f);
      // The presence bit mirrors messagesEqual, so an absent field and a field set to its default
      // hash differently.
      combine(seed, present ? 1 : 0);
      if (!present) continue;
    }
    combine(seed, valueHash(message, f, -1));
  }
  combine(seed, hashOf(unknownFieldBytes(message)));
  return seed;
}

}  // namespace vemora
