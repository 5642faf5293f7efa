#pragma once

#include <string>

#include "Base/RandomBytes.hpp"

namespace vemora {

// A random (version 4) UUID in its 36-character form, lower-cased. Throws
// HostError::operationFailed when the random source fails.
std::string randomUUIDString(RandomByteSource& source = RandomByteSource::shared());

}  // namespace vemora
