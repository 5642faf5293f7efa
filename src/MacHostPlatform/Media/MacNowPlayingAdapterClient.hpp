#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterCommand.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterProviding.hpp"
#include "MacHostPlatform/Media/StreamTasks.hpp"

namespace vemora {

class MacNowPlayingAdapterProcessHandle;

// Supervises the now-playing adapter for each stream: starts it, reads its
// standard output line by line into snapshots, records its standard error,
// watches its exit and starts it again with a back-off for as long as the
// stream's consumer stays; when the consumer goes, the adapter is ended. All of
// it, the reading of each line included, runs on the client's own thread; it is
// all recorded as "media.adapter." lines, one for every line read. Only the
// latest element waits for the consumer.
class MacNowPlayingAdapterClient : public MacNowPlayingAdapterProviding {
 public:
  // The pause after the first failed run; it doubles after each further one.
  static constexpr auto initialBackoff = std::chrono::nanoseconds(500'000'000);
  static constexpr auto maximumBackoff = std::chrono::nanoseconds(8'000'000'000);
  // No start follows the previous one sooner, also after a clean exit: an
  // adapter that ends at once must not keep a core busy restarting it.
  static constexpr auto minimumRestartInterval = std::chrono::milliseconds(500);
  // A longer line is dropped with one diagnostic; the stream goes on.
  static constexpr std::size_t maximumLineBytes = 8 * 1024 * 1024;
  // The installed adapter's file name, beside the host's executable.
  static constexpr const char* installedAdapterName = "vemora-now-playing-adapter";

  // With an executable, that program with "--stream", unchecked; without one,
  // `defaultCommand()`. The restart spacing is measured on `clock`, and the
  // waits before a restart (the spacing, the back-off) pass with `sleep`.
  MacNowPlayingAdapterClient(std::optional<std::filesystem::path> executable, std::shared_ptr<EventRecorder> recorder,
                             std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>(),
                             SleepFunction sleep = sleepFor);
  // Ends every stream's adapter (waiting for the processes to be reaped).
  ~MacNowPlayingAdapterClient() override;
  MacNowPlayingAdapterClient(const MacNowPlayingAdapterClient&) = delete;
  MacNowPlayingAdapterClient& operator=(const MacNowPlayingAdapterClient&) = delete;

  AsyncStream<std::optional<MacNowPlayingAdapterSnapshot>> snapshots() override;

  const std::optional<MacNowPlayingAdapterCommand>& command() const { return command_; }

  // The first rule whose variables are set (an empty one counts as unset)
  // decides: the script and framework variables, both set, run through Perl;
  // else the adapter variable names the adapter; else our installed adapter. A
  // rule that names no usable program (see `perlCommand`; an adapter that is no
  // executable file) gives none, and no later rule is tried.
  static std::optional<MacNowPlayingAdapterCommand> defaultCommand();
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  static std::optional<MacNowPlayingAdapterCommand> defaultCommand(const Environment& environment,
                                                                   const std::filesystem::path& installedAdapter);
  // None unless Perl, the script and the framework's library all exist.
  static std::optional<MacNowPlayingAdapterCommand> perlCommand(const std::filesystem::path& script,
                                                                const std::filesystem::path& framework);
  // Beside the running executable.
  static std::filesystem::path installedAdapterPath();

 private:
  using Continuation = AsyncStream<std::optional<MacNowPlayingAdapterSnapshot>>::Continuation;

  static asio::awaitable<void> supervise(std::optional<MacNowPlayingAdapterCommand> command,
                                         std::shared_ptr<EventRecorder> recorder,
                                         std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep,
                                         Continuation continuation, TaskHandle handle);
  static asio::awaitable<void> runOnce(MacNowPlayingAdapterCommand command, std::shared_ptr<EventRecorder> recorder,
                                       Continuation continuation, TaskHandle handle);
  static asio::awaitable<void> readSnapshots(std::shared_ptr<MacNowPlayingAdapterProcessHandle> process,
                                             std::shared_ptr<EventRecorder> recorder, Continuation continuation,
                                             TaskHandle handle);
  static asio::awaitable<void> drainStderr(std::shared_ptr<MacNowPlayingAdapterProcessHandle> process,
                                           std::shared_ptr<EventRecorder> recorder);

  std::optional<MacNowPlayingAdapterCommand> command_;
  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<const MonotonicClock> clock_;
  SleepFunction sleep_;
  StreamTasks streams_;
  // Last, so that it stops (after the adapters have ended) before the rest goes.
  PlatformThread thread_{"vemora-nowplay"};
};

}  // namespace vemora
