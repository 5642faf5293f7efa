/*
 * Encodes and decodes the DNS-SD TXT byte layout of one length byte and then that many bytes per
 * string; splitting does not look for '=' or check keys.
 */
#include "MacHostCore/Discovery/TxtRecord.hpp"

#include <stdexcept>

namespace vemora {

Bytes encodeTXTRecord(const TxtEntries& entries) {
  Bytes record;
  for (const auto& [key, value] : entries) {
    std::string text = key + "=" + value;
    // The single prefix byte must hold the length of key, '=' and value together, so "k=" plus a
    // 254-byte value (256 bytes) is refused.
    if (text.size() > 255) throw std::length_error("TXT entry longer than 255 bytes: " + key);
    record.push_back(static_cast<std::uint8_t>(text.size()));
    record.insert(record.end(), text.begin(), text.end());
  }
  return record;
}

std::optional<std::vector<std::string>> splitTXTRecord(const Bytes& record) {
  std::vector<std::string> strings;
  std::size_t offset = 0;
  while (offset < record.size()) {
    std::size_t length = record[offset++];
    // A length byte that points past the end rejects the whole record, while a zero length yields
    // an empty string.
    if (length > record.size() - offset) return std::nullopt;
    strings.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(offset),
                         record.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
  return strings;
}

}  // namespace vemora
