#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vemora::test {

// DISPLAY set to `display` (unset for none) for as long as this lives, then as it
// was, also when an assertion ends the test early.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::optional<std::string>& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    set(display);
  }
  ~DisplayVariable() { set(old_); }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

 private:
  static void set(const std::optional<std::string>& display) {
    if (display) {
      ::setenv("DISPLAY", display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  std::optional<std::string> old_;
};

}  // namespace vemora::test
