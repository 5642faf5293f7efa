#pragma once

#include <string>
#include <string_view>

namespace vemora {

// Letter-case-blind comparison of identifiers (the browser tables', desktop entry
// and window class names, URL schemes and host names). They are ASCII, so ASCII case
// folding is the rule; other bytes compare as they are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowercased(std::string_view text);

}  // namespace vemora
