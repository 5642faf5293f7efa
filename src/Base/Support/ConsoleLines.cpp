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

void printLine(ConsoleStream stream, std::string_view line) {
  SinkSlot& slot = sinkSlot();
  std::shared_ptr<const ConsoleSink> sink = withLock(slot.mutex, [&] { return slot.sink; });
  if (sink) {
    (*sink)(stream, std::string(line));
    return;
  }
  std::string text(line);
  text += '\n';
  std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void setConsoleSink(ConsoleSink sink) {
  auto shared = sink ? std::make_shared<const ConsoleSink>(std::move(sink)) : nullptr;
  SinkSlot& slot = sinkSlot();
  withLock(slot.mutex, [&] { slot.sink = std::move(shared); });
}

}  // namespace vemora
