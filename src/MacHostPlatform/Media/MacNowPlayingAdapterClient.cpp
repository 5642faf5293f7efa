/*
 * Chooses the adapter program to run, and for each snapshots() stream runs a supervising coroutine
 * on the client's thread. The supervisor starts the adapter through the process handle and keeps
 * starts at least minimumRestartInterval apart. runOnce reads standard output into the stream
 * while a side task records standard error, then either reaps the process or terminates it. A
 * failed run yields an absent element and waits out a doubling back-off before the next start. The
 * coroutines capture copies of the command, recorder, clock and sleep function, not the client
 * itself.
 */
#include "MacHostPlatform/Media/MacNowPlayingAdapterClient.hpp"

#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "Base/Support/ProgramFolder.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"
#include "MacHostPlatform/Media/MacMediaRemoteAdapterStreamEvent.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterProcessHandle.hpp"

namespace vemora {

namespace {

// Each read asks for at most this many bytes; a longer line is assembled across reads in
// readSnapshots.
constexpr std::size_t readChunkBytes = 64 * 1024;
constexpr std::size_t stderrChunkBytes = 4096;

// Filesystem errors are swallowed and read as false, so a missing or unreadable path is simply not
// executable.
bool isExecutableFile(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The diagnostic name is the adapter's own path.
MacNowPlayingAdapterCommand streamingCommand(const std::filesystem::path& executable) {
  return {executable, {"--stream"}, executable.string()};
}

// U8_NEXT sets c negative on any ill-formed sequence, including one cut off at the end of the
// text. A standard-error chunk split inside a multi-byte character is therefore rejected as a
// whole.
bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// An explicit executable is used without any file check. defaultCommand runs only when none is
// given, and it may leave command_ empty, which supervise records as a missing path.
MacNowPlayingAdapterClient::MacNowPlayingAdapterClient(std::optional<std::filesystem::path> executable,
                                                       std::shared_ptr<EventRecorder> recorder,
                                                       std::shared_ptr<const MonotonicClock> clock, SleepFunction sleep)
    : command_(executable ? std::optional(streamingCommand(*executable)) : defaultCommand()),
      recorder_(std::move(recorder)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {}

// Runs before any member is destroyed, so the streams are cancelled while the thread that runs
// their tasks is still alive.
MacNowPlayingAdapterClient::~MacNowPlayingAdapterClient() { streams_.cancelAll(); }

std::optional<MacNowPlayingAdapterCommand> MacNowPlayingAdapterClient::defaultCommand() {
  // An unset variable gives none; a set one is copied into a string at once.
  auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  return defaultCommand(environment, installedAdapterPath());
}

std::optional<MacNowPlayingAdapterCommand> MacNowPlayingAdapterClient::defaultCommand(
    const Environment& environment, const std::filesystem::path& installedAdapter) {
  // An empty value counts as unset, so, for example, an empty adapter variable falls through to
  // the installed adapter.
  auto nonEmpty = [&](const char* name) {
    auto value = environment(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  auto script = nonEmpty("WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH");
  auto framework = nonEmpty("WENDREL_NOW_PLAYING_ADAPTER_FRAMEWORK_PATH");
  // Only both variables together select Perl; with just one set, the adapter variable is consulted
  // next. Once Perl is chosen, a failing perlCommand gives none without trying the later rules.
  if (script && framework) return perlCommand(*script, *framework);
  if (auto adapter = nonEmpty("WENDREL_NOW_PLAYING_ADAPTER_PATH")) {
    // A set but unusable adapter path gives no command rather than falling back to the installed
    // adapter.
    if (!isExecutableFile(*adapter)) return std::nullopt;
    return streamingCommand(*adapter);
  }
  // An empty path, when no program folder was found, fails this check and gives none.
  if (!isExecutableFile(installedAdapter)) return std::nullopt;
  return streamingCommand(installedAdapter);
}

std::optional<MacNowPlayingAdapterCommand> MacNowPlayingAdapterClient::perlCommand(
    const std::filesystem::path& script, const std::filesystem::path& framework) {
  const std::filesystem::path perl = "/usr/bin/perl";
  // The framework's MediaRemoteAdapter entry is checked for existence only, not for executability.
  if (!isExecutableFile(perl) || !fileExists(script) || !fileExists(framework / "MediaRemoteAdapter"))
    return std::nullopt;
  // The diagnostic text names all three paths, e.g. "/usr/bin/perl script=/a.pl framework=/F".
  return MacNowPlayingAdapterCommand{perl,
                                     {script.string(), framework.string(), "stream", "--no-diff"},
                                     perl.string() + " script=" + script.string() + " framework=" + framework.string()};
}

std::filesystem::path MacNowPlayingAdapterClient::installedAdapterPath() {
  std::optional<std::filesystem::path> folder = ProgramFolder::folder();
  // An empty path when the program folder is unknown; defaultCommand then rejects it as not
  // executable.
  return folder ? *folder / installedAdapterName : std::filesystem::path();
}

AsyncStream<std::optional<MacNowPlayingAdapterSnapshot>> MacNowPlayingAdapterClient::snapshots() {
  // A player may change its state as fast as it can: a consumer slower than the
  // adapter gets the latest snapshot, never a backlog of stale ones.
  auto [stream, continuation] =
      AsyncStream<std::optional<MacNowPlayingAdapterSnapshot>>::makeStream(AsyncStreamBuffering::latestOnly);
  // The task holds what it needs, never the client: the client's destructor
  // waits for its thread, which must not be the thread that runs it.
  auto body = [command = command_, recorder = recorder_, clock = clock_, sleep = sleep_, continuation](
                  TaskHandle handle) { return supervise(command, recorder, clock, sleep, continuation, handle); };
  // Each call starts a separate task with its own adapter process; streams_ tracks them so the
  // destructor can cancel them all.
  streams_.start(thread_.executor(), continuation, std::move(body));
  return std::move(stream);
}

asio::awaitable<void> MacNowPlayingAdapterClient::supervise(std::optional<MacNowPlayingAdapterCommand> command,
                                                            std::shared_ptr<EventRecorder> recorder,
                                                            std::shared_ptr<const MonotonicClock> clock,
                                                            SleepFunction sleep, Continuation continuation,
                                                            TaskHandle handle) {
  // With no command there is nothing to restart, so the stream ends after two recording lines and
  // no element.
  if (!command) {
    recorder->record("media.adapter.path:missing");
    recorder->record("media.adapter.process.state=unavailable");
    continuation.finish();
    co_return;
  }
  recorder->record("media.adapter.path:" + command->diagnosticPath);
  // restartCount counts failed runs only; a clean exit restarts with the count unchanged.
  std::uint64_t restartCount = 0;
  std::chrono::nanoseconds backoff = initialBackoff;
  std::optional<std::uint64_t> lastStart;
  while (!handle.isCancelled()) {
    if (lastStart) {
      // For example, a run that ended 120 ms after it started waits the remaining 380 ms before
      // the next start.
      auto elapsed = std::chrono::nanoseconds(static_cast<std::int64_t>(clock->nowNanoseconds() - *lastStart));
      if (elapsed < minimumRestartInterval) {
        // False means the sleep was cut short by cancellation, which ends the loop.
        bool slept = co_await sleep(minimumRestartInterval - elapsed, handle);
        if (!slept) break;
      }
    }
    recorder->record("media.adapter.restart_count:" + std::to_string(restartCount));
    recorder->record("media.adapter.process.state=starting:path=" + command->diagnosticPath);
    // Taken just before the run, so the spacing is measured from one start to the next, not from
    // the exit.
    lastStart = clock->nowNanoseconds();
    std::exception_ptr failure;
    try {
      co_await runOnce(*command, recorder, continuation, handle);
    } catch (...) {
      failure = std::current_exception();
    }
    // A clean run resets the back-off and waits only for the spacing. This includes a run cut
    // short by cancellation, after which the loop condition stops.
    if (!failure) {
      backoff = initialBackoff;
      continue;
    }
    // A failure caused by the consumer leaving is not recorded as an error.
    if (handle.isCancelled()) break;
    recorder->record("media.adapter.last_error:" + errorDescription(failure));
    recorder->record("media.adapter.process.state=failed:restart_count=" + std::to_string(restartCount));
    // An absent element tells the consumer that nothing is known while the adapter is down.
    continuation.yield(std::nullopt);
    bool slept = co_await sleep(backoff, handle);
    if (!slept) break;
    ++restartCount;
    // Consecutive failures wait 0.5 s, 1 s, 2 s, 4 s and 8 s, then 8 s each time after that.
    backoff = std::min(backoff * 2, std::chrono::nanoseconds(maximumBackoff));
  }
  // Reached on cancellation or a cut-short sleep; the stream is finished in each case.
  continuation.finish();
}

asio::awaitable<void> MacNowPlayingAdapterClient::runOnce(MacNowPlayingAdapterCommand command,
                                                          std::shared_ptr<EventRecorder> recorder,
                                                          Continuation continuation, TaskHandle handle) {
  if (handle.isCancelled()) co_return;
  auto executor = co_await asio::this_coro::executor;
  // Construction throws when the program cannot be spawned, which reaches supervise as a failed
  // run.
  auto process = std::make_shared<MacNowPlayingAdapterProcessHandle>(executor, command);
  recorder->record("media.adapter.process.state=running:pid=" + std::to_string(process->pid()));
  // The consumer may leave from any thread; the reads are ended on this one.
  Subscription cancelReads = handle.onCancel([weak = std::weak_ptr(process), executor] {
    asio::post(executor, [weak] {
      if (auto running = weak.lock()) running->cancelReads();
    });
  });
  // The standard-error task shares ownership of the process and ends when its read reports an
  // error, at the latest once closeReadHandles closes the descriptor.
  spawnTask(executor, drainStderr(process, recorder));

  std::exception_ptr readFailure;
  try {
    // Returns normally on end of file or on aborted reads, and throws on a read error or a line
    // that does not decode.
    co_await readSnapshots(process, recorder, continuation, handle);
  } catch (...) {
    readFailure = std::current_exception();
  }
  std::optional<int> status;
  // Only a clean end of output, with the consumer still present, waits for the exit status;
  // exitStatus gives none if cancellation comes meanwhile.
  if (!readFailure && !handle.isCancelled()) status = co_await process->exitStatus(handle);
  if (!status) {
    // A line that did not decode, or the consumer left: the adapter is ended.
    co_await process->terminate();
    // Closed after the process is reaped, which ends the standard-error task's pending read.
    process->closeReadHandles();
    // When the consumer has left, a read failure is dropped, because the supervisor is about to
    // stop anyway.
    if (readFailure && !handle.isCancelled()) std::rethrow_exception(readFailure);
    co_return;
  }
  recorder->record("media.adapter.process.state=exited:status=" + std::to_string(*status));
  process->closeReadHandles();
  // A non-zero status, including a signal number, is a failure and brings the back-off; status 0
  // restarts without one.
  if (*status != 0 && !handle.isCancelled()) {
    throw HostError::operationFailed("Now Playing adapter exited with status " + std::to_string(*status) + ".");
  }
}

asio::awaitable<void> MacNowPlayingAdapterClient::readSnapshots(
    std::shared_ptr<MacNowPlayingAdapterProcessHandle> process, std::shared_ptr<EventRecorder> recorder,
    Continuation continuation, TaskHandle handle) {
  // Allocated once per run and reused for every read.
  std::vector<char> chunk(readChunkBytes);
  std::string line;
  // Set while the rest of an over-long line is skipped, up to its line feed.
  bool skipping = false;
  while (!handle.isCancelled()) {
    std::error_code error;
    std::size_t count = co_await process->standardOutput().async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    // End of file, or reads ended because the consumer left; an unfinished last
    // line is dropped.
    if (error == asio::error::eof || error == asio::error::operation_aborted) co_return;
    if (error) throw std::system_error(error, "Reading the adapter's output failed");

    // A chunk may end mid-line or hold several lines. Each pass takes the text up to the next line
    // feed, or the rest of the chunk when there is none.
    std::string_view data(chunk.data(), count);
    while (!data.empty()) {
      std::size_t end = data.find('\n');
      std::string_view piece = data.substr(0, end);
      // For example, data "a\nbc" first gives piece "a" with end 1, and two bytes are removed. It
      // then gives piece "bc" with end npos, all bytes are removed, and "bc" stays in line.
      data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
      if (!skipping) {
        // The limit applies to the assembled line, e.g. 8 MiB minus 10 bytes already held plus a
        // 64-byte piece is dropped. shrink_to_fit then releases the large buffer.
        if (line.size() + piece.size() > maximumLineBytes) {
          recorder->record("media.adapter.line_dropped:over_bytes=" + std::to_string(maximumLineBytes));
          line.clear();
          line.shrink_to_fit();
          skipping = true;
        } else {
          line.append(piece);
        }
      }
      // With no line feed yet, the partial line, or the skipping state, carries over to the next
      // read.
      if (end == std::string_view::npos) break;
      // The line feed ending an over-long line ends the skip, and that line yields nothing.
      if (skipping) {
        skipping = false;
        continue;
      }
      // Empty lines between two line feeds are ignored rather than decoded.
      if (line.empty()) continue;
      // A line that does not decode throws out of readSnapshots, which ends this run as a failure
      // so the adapter is restarted.
      MacNowPlayingAdapterSnapshot snapshot = decodeSnapshot(line);
      line.clear();
      bool visible = snapshot.hasVisibleMedia();
      recorder->record(std::string("media.adapter.last_update:visible=") + (visible ? "true" : "false"));
      // A snapshot with no non-blank title, artist or artwork is sent as an absent element, the
      // same as nothing playing.
      continuation.yield(visible ? std::optional(std::move(snapshot)) : std::nullopt);
    }
  }
}

asio::awaitable<void> MacNowPlayingAdapterClient::drainStderr(
    std::shared_ptr<MacNowPlayingAdapterProcessHandle> process, std::shared_ptr<EventRecorder> recorder) {
  std::array<char, stderrChunkBytes> chunk{};
  for (;;) {
    std::error_code error;
    std::size_t count = co_await process->standardError().async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    // Any error, end of file or a closed descriptor included, ends the task.
    if (error) co_return;
    std::string_view text(chunk.data(), count);
    // A chunk that is not valid UTF-8 is dropped whole rather than recorded.
    if (!isValidUTF8(text)) continue;
    // Each read gives at most one record, so a message split across two reads is recorded as two.
    std::string message = trimmed(text);
    if (!message.empty()) recorder->record("media.adapter.stderr:" + message);
  }
}

}  // namespace vemora
