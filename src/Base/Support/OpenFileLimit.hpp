#pragma once

#include <cstdint>

namespace vemora {

// Raises this process's soft limit of open files to its hard limit, as servers
// do at start: the soft default (often 1,024) guards programs that wait with
// select(), which cannot watch a descriptor above 1,023, and nothing in the host
// waits that way. Returns the soft limit in force afterwards, raised or not.
std::uint64_t raiseOpenFileLimit();

// How many descriptors this process holds now; 0 when that cannot be read.
std::uint64_t openDescriptorCount();

}  // namespace vemora
