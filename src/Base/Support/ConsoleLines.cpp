/*
 * Routes diagnostic lines to one process-wide sink, or to the standard streams when none is set.
 * The sink is swapped under a mutex and read as a shared copy.
 */
#include "Base/Support/ConsoleLines.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

struct SinkSlot {
  std::mutex mutex;
  // Shared, so that a line being handed over finishes with the sink it started with.
  std::shared_ptr<const ConsoleSink> sink;
};

SinkSlot& sinkSlot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void printLine(LogCategory category, LogSeverity severity, ConsoleStream stream, std::string_view text) {
  SinkSlot& slot = sinkSlot();
  // The sink is copied out under the lock and called after the lock is released. A slow sink never
  // blocks setConsoleSink, and a sink replaced meanwhile still finishes this line.
  std::shared_ptr<const ConsoleSink> sink = withLock(slot.mutex, [&] { return slot.sink; });
  if (sink) {
    (*sink)(LogLine{category, severity, stream, std::string(text)});
    return;
  }
  writeConsoleLine(stream, text);
}

bool writeConsoleLine(ConsoleStream stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
  // The stream is flushed even after a short write; success needs both the write and the flush.
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  return std::fflush(file) == 0 && written;
}

void setConsoleSink(ConsoleSink sink) {
  auto shared = sink ? std::make_shared<const ConsoleSink>(std::move(sink)) : nullptr;
  SinkSlot& slot = sinkSlot();
  withLock(slot.mutex, [&] { slot.sink = std::move(shared); });
}

}  // namespace vemora
