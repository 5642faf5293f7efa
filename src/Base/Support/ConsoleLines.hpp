#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vemora {

// The standard stream a printed line belongs on.
enum class ConsoleStream { output, error };

// The one owner of the lines the host prints. Each line is written whole with one
// call and flushed, so lines from several threads never interleave and none waits
// in a buffer.
void printLine(ConsoleStream stream, std::string_view line);

// Hands every later line to `sink` instead of the streams, on the printing thread,
// so that an application can keep the same lines in a log of its own; an empty
// sink prints again. The sink must not print through printLine itself.
using ConsoleSink = std::function<void(ConsoleStream, const std::string&)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace vemora
