/*
 * Folds each byte through std::tolower, cast to unsigned char first so bytes above 127 are never
 * passed as negative values.
 */
#include "MacHostPlatform/Browser/CaseBlindText.hpp"

#include <algorithm>
#include <cctype>

namespace vemora {

namespace {
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal answers false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lower);
  return result;
}

}  // namespace vemora
