#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Bytes.hpp"

namespace vemora {

using TxtEntries = std::vector<std::pair<std::string, std::string>>;

// The DNS-SD TXT format: one length-prefixed "key=value" string per entry.
// Throws std::length_error for an entry longer than 255 bytes.
Bytes encodeTXTRecord(const TxtEntries& entries);

// The length-prefixed strings of an encoded record, or none when the bytes are
// not a well-formed record.
std::optional<std::vector<std::string>> splitTXTRecord(const Bytes& record);

}  // namespace vemora
