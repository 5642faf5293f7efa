#include "Base/Support/JsonNesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemora {
namespace {

std::string nested(int levels, const std::string& inside = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inside +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Only arrays and objects opened inside one another count: brackets in strings,
// escaped quotes that do not end them, and siblings at the same depth do not.
TEST(JsonNesting, CountsTheDeepestOpenArraysAndObjectsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    int limit;
    bool deeper;
  };
  const Case cases[] = {
      {"a scalar", "42", 0, false},
      {"an empty object at a limit of none", "{}", 0, true},
      {"exactly at the limit", nested(4), 4, false},
      {"one over the limit", nested(5), 4, true},
      {"objects and arrays alike", R"({"a":[{"b":[1]}]})", 3, true},
      {"siblings stay at one depth", "[[1],[2],[3],[4],[5],[6]]", 2, false},
      {"brackets inside a string", R"(["[[[[{{{{"])", 1, false},
      {"an escaped quote does not end the string", R"(["\"[[[[["])", 1, false},
      {"an escaped backslash does end it", R"(["\\",[[1]]])", 2, true},
      {"unicode escapes are plain text", R"(["\u005b\u005b"])", 1, false},
      {"200,000 levels", nested(200'000), 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nestsDeeperThan(std::string_view(c.text), c.limit), c.deeper);
  }
}

}  // namespace
}  // namespace vemora
