#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"

namespace vemora::DER {

// Exactly the encoders the host certificate needs. SEQUENCE, SET, OCTET STRING,
// BIT STRING, BOOLEAN and the context tags are all written with `tagged`.

// tag, definite length of `content`, content.
Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> content);

// INTEGER of a non-negative big-endian magnitude: leading zero bytes dropped, a 00
// put in front when the top bit would otherwise read as a sign.
Bytes integer(std::span<const std::uint8_t> magnitude);
Bytes integer(std::uint64_t value);

// OBJECT IDENTIFIER; needs at least two arcs with 40 * arc0 + arc1 below 256.
Bytes oid(const std::vector<std::uint64_t>& arcs);

Bytes utf8String(std::string_view text);

// GeneralizedTime "yyyyMMddHHmmssZ" in UTC; the fraction of a second is dropped.
Bytes generalizedTime(std::chrono::system_clock::time_point date);

}  // namespace vemora::DER
