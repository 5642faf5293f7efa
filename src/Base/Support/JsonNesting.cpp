/*
 * Scans the JSON text once, counting the arrays and objects opened outside strings, and stops as
 * soon as that count passes the limit.
 */
#include "Base/Support/JsonNesting.hpp"

namespace vemora {

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With limit 1, "[[]]" returns true at the second bracket, before the rest is read.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace vemora
