#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vemora {

// Whether the JSON text opens more than `limit` arrays or objects inside one
// another. Brackets inside strings do not count; for text that is not JSON the
// answer does not matter, since the parser refuses it.
//
// JSON read from outside (files, queue entries, another program's lines) is
// checked with this before it is parsed: the parser itself keeps its own stack,
// but copying, comparing or writing a parsed value back recurses once per level,
// and a text nested a few hundred thousand levels deep overflows the stack.
bool nestsDeeperThan(std::string_view text, int limit);

inline bool nestsDeeperThan(std::span<const std::uint8_t> text, int limit) {
  return nestsDeeperThan(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), limit);
}

}  // namespace vemora
