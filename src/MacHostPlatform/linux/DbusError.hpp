#pragma once

#include <stdexcept>
#include <string>

namespace vemora {

// A D-Bus connection or call that failed. Its description names the bus or the
// call and the error the bus gave, so that a failed system action tells the user
// which service refused and why.
class DbusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vemora
