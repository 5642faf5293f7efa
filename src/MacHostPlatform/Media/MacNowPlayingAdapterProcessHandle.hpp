#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <optional>

#include "Base/Async/TaskHandle.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterCommand.hpp"

namespace vemora {

// One running adapter: the child process and the read ends of its standard
// output and standard error. Used on one executor only. The process is always
// reaped: by `exitStatus`, by `terminate`, or at the latest (killed) when the
// handle goes.
class MacNowPlayingAdapterProcessHandle {
 public:
  // Starts `command` without a shell, with the host's environment and standard
  // input, no other open descriptor of the host, and default signal handling.
  // Throws std::system_error when it cannot be started.
  MacNowPlayingAdapterProcessHandle(asio::any_io_executor executor, const MacNowPlayingAdapterCommand& command);
  ~MacNowPlayingAdapterProcessHandle();
  MacNowPlayingAdapterProcessHandle(const MacNowPlayingAdapterProcessHandle&) = delete;
  MacNowPlayingAdapterProcessHandle& operator=(const MacNowPlayingAdapterProcessHandle&) = delete;

  pid_t pid() const { return pid_; }
  asio::posix::stream_descriptor& standardOutput() { return stdout_; }
  asio::posix::stream_descriptor& standardError() { return stderr_; }

  // Waits for the process to end: its exit code, or the number of the signal
  // that ended it. None when `handle` is cancelled first.
  asio::awaitable<std::optional<int>> exitStatus(TaskHandle handle);
  // SIGTERM when it still runs, SIGKILL when it has not ended after the grace
  // period; returns once it has been reaped. Not cut short by cancellation.
  asio::awaitable<void> terminate();
  // Ends pending reads, which then report an aborted operation.
  void cancelReads();
  // Idempotent.
  void closeReadHandles();

 private:
  bool reapNow();

  pid_t pid_ = -1;
  std::optional<int> status_;
  asio::posix::stream_descriptor stdout_;
  asio::posix::stream_descriptor stderr_;
};

}  // namespace vemora
