#pragma once

#include <string>

namespace vemora {

// A random (version 4) UUID in its 36-character form, lowercase hex digits.
// Throws HostError when the secure random source fails.
std::string randomUUIDString();

}  // namespace vemora
