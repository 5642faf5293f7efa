#pragma once

#include <cstdint>
#include <string>

namespace vemora {

// What the image decoder program gives up before it reads a byte of the image:
// - its data beyond `memoryBytes` (RLIMIT_DATA, soft and hard): an allocation
//   past it fails, whichever library asks, and the decode with it;
// - every descriptor but standard input, output and error;
// - the network and other programs: with no new privileges and a seccomp
//   filter, creating or connecting a socket, starting a program (execve,
//   execveat), tracing or reading another process, and signalling any process
//   but itself fail with EPERM.
// Throws std::runtime_error naming the step that failed; the program then
// decodes nothing.
void confineImageDecoder(std::uint64_t memoryBytes);

}  // namespace vemora
