#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vemora {

// The standard stream a printed line belongs on.
enum class ConsoleStream { output, error };

// Which part of the host speaks in a diagnostic line.
enum class LogCategory {
  runtime,    // the core: connections, datagrams, input playout, its state changes, failed tasks
  discovery,  // mDNS publishing
  injector,   // the input injector: dry-run and failure lines
  media,      // the now-playing adapter
  tray,       // the tray application
  telemetry,  // the telemetry deployment setting
  settings,   // the settings files (user defaults)
  headless,   // the headless host
  images,     // images from outside: their decoder program
  qt,         // Qt's own messages
};

// How much a diagnostic line matters to whoever reads the log.
enum class LogSeverity { info, warning, error };

// One diagnostic line as a sink receives it. The category and the severity are for
// the sink; the streams only ever see the text.
struct LogLine {
  LogCategory category;
  LogSeverity severity;
  ConsoleStream stream;
  std::string text;

  bool operator==(const LogLine&) const = default;
};

// The one way diagnostic lines leave the host: to the sink when one is set,
// otherwise `text` and a line feed to `stream`, written whole with one call and
// flushed, so that lines from several threads never interleave and none waits in
// a buffer. Callable from any thread.
void printLine(LogCategory category, LogSeverity severity, ConsoleStream stream, std::string_view text);

// Writes `text` and a line feed to `stream` as printLine does, but past the sink:
// for what a program shows as its output rather than as a diagnostic (the
// headless host's display), and for a sink that prints as well. False when the line could not be written whole.
bool writeConsoleLine(ConsoleStream stream, std::string_view text);

// Hands every later diagnostic line to `sink` instead of the streams, on the
// printing thread, so that an application or a test can keep the lines with their
// category and severity; an empty sink prints again. The sink must not print
// through printLine itself.
using ConsoleSink = std::function<void(const LogLine&)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace vemora
