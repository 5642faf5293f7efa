/*
 * Carries out media commands and produces media states, one stream per `stateUpdates` call. Shared
 * holds what the stream tasks need, including the last session, which `state` reads under
 * `stateLock`. Each stream emits a first state, then polls the volume, while `followAdapter` hands
 * each adapter snapshot to `publish`. `publish` builds the session with the cover the stream's
 * memo already holds. For a new cover it publishes the session without artwork at once and starts
 * `decodeCover`. That task normalises the cover on the artwork thread, remembers the result and
 * publishes again, unless the cover has changed meanwhile.
 */
#include "MacHostPlatform/Media/MacMediaControlService.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <stop_token>
#include <utility>

#include "Base/Async/Offload.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/Support/Utf8Prefix.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkMemo.hpp"
#include "MacHostPlatform/Media/MacMediaStateUpdateEmitter.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterClient.hpp"

namespace vemora {

namespace {

// 500 ms, the poll period of each stream's volume reading.
constexpr auto volumePollInterval = std::chrono::nanoseconds(500'000'000);

std::string fitted(const std::string& text) {
  return std::string(utf8Prefix(text, MacMediaControlService::maximumTextBytes));
}

// Absence is kept apart from the empty string, so a missing title stays missing for the checks in
// `session`.
std::optional<std::string> fitted(const std::optional<std::string>& text) {
  return text ? std::optional(fitted(*text)) : std::nullopt;
}

}  // namespace

struct MacMediaControlService::Shared {
  std::shared_ptr<MacSystemVolumeControlling> volumeController;
  std::shared_ptr<MacNowPlayingAdapterProviding> adapter;
  std::shared_ptr<EventRecorder> recorder;
  asio::any_io_executor artworkExecutor;
  bool dryRun;
  // Guards `latestSession`, which stream tasks write in `publish` and any caller of `state` reads.
  std::mutex stateLock;
  // Belongs to the service, not to a stream: the next stream starts from it.
  std::optional<HostMediaSession> latestSession;

  asio::awaitable<HostMediaState> state() {
    HostMediaState result;
    if (dryRun) {
      result.systemVolume = HostVolumeState{50, false};
    } else {
      // Any exception is swallowed, leaving `systemVolume` unset, so `state` never throws.
      try {
        result.systemVolume = co_await volumeController->state();
      } catch (...) {
        // The phone is shown no volume until it can be read again.
      }
    }
    // The session is copied under the lock, so a concurrent `publish` cannot change it halfway
    // through the read.
    result.primarySession = withLock(stateLock, [&] { return latestSession; });
    co_return result;
  }
};

MacMediaControlService::MacMediaControlService(std::shared_ptr<InputInjecting> input,
                                               std::shared_ptr<EventRecorder> recorder, bool dryRun,
                                               std::shared_ptr<MacSystemVolumeControlling> volumeController,
                                               std::shared_ptr<MacNowPlayingAdapterProviding> adapter)
    : input_(std::move(input)), shared_(std::make_shared<Shared>()) {
  // In a dry run no adapter is created, so `runStream` starts no `followAdapter` task.
  if (!adapter && !dryRun) adapter = std::make_shared<MacNowPlayingAdapterClient>(std::nullopt, recorder);
  shared_->volumeController = std::move(volumeController);
  shared_->adapter = std::move(adapter);
  shared_->recorder = std::move(recorder);
  // Decodes go to the artwork thread, so a decoder process taking seconds never holds up the
  // service thread.
  shared_->artworkExecutor = artworkThread_.executor();
  shared_->dryRun = dryRun;
}

// The destructor body runs before any member is destroyed, so the streams are cancelled while
// `thread_` can still run their endings.
MacMediaControlService::~MacMediaControlService() { streams_.cancelAll(); }

asio::awaitable<void> MacMediaControlService::perform(HostMediaAction action) {
  shared_->recorder->record("media:" + description(action));
  using Kind = HostMediaAction::Kind;
  // Transport keys go to the input service even in a dry run; every other kind falls through to
  // the volume handling below.
  switch (action.kind) {
    case Kind::playPause:
    case Kind::nextTrack:
    case Kind::previousTrack:
      // In a dry run the input service only logs.
      co_await input_->mediaKey(action);
      co_return;
    default:
      break;
  }
  if (shared_->dryRun) co_return;
  // Dereferenced only outside a dry run.
  auto& volume = *shared_->volumeController;
  switch (action.kind) {
    case Kind::setVolume:
      co_await volume.setVolume(action.level);
      break;
    case Kind::volumeUp:
      co_await volume.stepVolume(true);
      break;
    case Kind::volumeDown:
      co_await volume.stepVolume(false);
      break;
    case Kind::mute:
      co_await volume.toggleMute();
      break;
    // The transport kinds were handled above; any other kind has no effect here.
    default:
      break;
  }
}

asio::awaitable<HostMediaState> MacMediaControlService::state() { return shared_->state(); }

// One per stream, held through shared_ptr by `followAdapter`, `publish` and `decodeCover`, so it
// lives until whichever of them finishes last.
struct MacMediaControlService::Covers {
  using Cover = std::pair<std::optional<std::string>, std::optional<std::string>>;
  MacMediaArtworkMemo memo;
  std::optional<MacNowPlayingAdapterSnapshot> latest;
  // The cover being decoded, if any, and what ends its decode: once the
  // adapter reports another cover or the stream ends, a decode not begun is not
  // run and one under way ends its decoder at once.
  struct Decoding {
    Cover cover;
    std::stop_source stop;
  };
  std::optional<Decoding> decoding;

  // Nobody waits for the cover being decoded any more.
  void endDecoding() {
    // Stop is requested before the reset, so the decode still running sees it through its own copy
    // of the token.
    if (decoding) decoding->stop.request_stop();
    decoding.reset();
  }
};

asio::awaitable<void> MacMediaControlService::followAdapter(std::shared_ptr<Shared> shared,
                                                            std::shared_ptr<MacMediaStateUpdateEmitter> emitter,
                                                            TaskHandle handle) {
  auto snapshots = shared->adapter->snapshots();
  auto covers = std::make_shared<Covers>();
  for (;;) {
    // An empty outer optional means the adapter stream ended; an empty inner one means no session
    // is playing.
    std::optional<std::optional<MacNowPlayingAdapterSnapshot>> element = co_await snapshots.next(handle);
    if (!element || handle.isCancelled()) {
      covers->endDecoding();
      co_return;
    }
    auto coverOf = [](const std::optional<MacNowPlayingAdapterSnapshot>& snapshot) {
      return snapshot ? std::pair(snapshot->artworkDataBase64, snapshot->artworkMimeType)
                      : std::pair<std::optional<std::string>, std::optional<std::string>>();
    };
    // Only a change of cover cancels the decode. A play-to-pause change with the same artwork
    // leaves it running.
    if (coverOf(*element) != coverOf(covers->latest)) covers->endDecoding();
    covers->latest = std::move(*element);
    co_await publish(shared, emitter, covers);
  }
  // Dropping `snapshots` here ends the adapter process of this stream.
}

asio::awaitable<void> MacMediaControlService::publish(std::shared_ptr<Shared> shared,
                                                      std::shared_ptr<MacMediaStateUpdateEmitter> emitter,
                                                      std::shared_ptr<Covers> covers) {
  const std::optional<MacNowPlayingAdapterSnapshot>& snapshot = covers->latest;
  std::optional<HostMediaSession> session;
  // These three cases take the session straight from the memo: there is no snapshot, the artwork
  // is blank, or the memo already holds this cover's result.
  if (!snapshot || !nonBlankTrimmed(snapshot->artworkDataBase64) ||
      covers->memo.holds(snapshot->artworkDataBase64, snapshot->artworkMimeType)) {
    session = MacMediaControlService::session(snapshot, *shared->recorder, covers->memo);
  } else {
    auto cover = std::pair(snapshot->artworkDataBase64, snapshot->artworkMimeType);
    // An empty result: the state goes out at once with no thumbnail and no recorded drop.
    session = MacMediaControlService::session(*snapshot, *shared->recorder, MacMediaArtworkNormalizationResult{});
    // A decode already running for this same cover is left to finish instead of being started
    // twice.
    if (!covers->decoding || covers->decoding->cover != cover) {
      covers->endDecoding();
      // Stored before the spawn, so `decodeCover` can recognise its own entry by comparing stop
      // sources.
      covers->decoding = Covers::Decoding{cover, {}};
      auto executor = co_await asio::this_coro::executor;
      // Spawned on the stream's executor; only the normalisation itself runs on the artwork
      // thread.
      spawnTask(executor, decodeCover(shared, emitter, covers, cover.first, cover.second, covers->decoding->stop));
    }
  }
  // Stored before `state()` is read, so the emitted state carries this session.
  withLock(shared->stateLock, [&] { shared->latestSession = std::move(session); });
  HostMediaState state = co_await shared->state();
  co_await emitter->yield(std::move(state));
}

asio::awaitable<void> MacMediaControlService::decodeCover(std::shared_ptr<Shared> shared,
                                                          std::shared_ptr<MacMediaStateUpdateEmitter> emitter,
                                                          std::shared_ptr<Covers> covers,
                                                          std::optional<std::string> base64,
                                                          std::optional<std::string> mimeType, std::stop_source stop) {
  // Everything is captured by value, so the work on the artwork thread touches nothing the stream
  // thread may change.
  auto normalize = [normalizer = covers->memo.normalizer(), base64, mimeType,
                    stop = stop.get_token()]() -> std::optional<MacMediaArtworkNormalizationResult> {
    // Checked before and after, so a decode stopped or replaced at any point yields none instead
    // of a stale result.
    if (stop.stop_requested()) return std::nullopt;
    auto result = normalizer(base64, mimeType, stop);
    if (stop.stop_requested()) return std::nullopt;
    return result;
  };
  std::optional<MacMediaArtworkNormalizationResult> result = co_await offload(shared->artworkExecutor, normalize);
  auto cover = std::pair(base64, mimeType);
  // The entry is cleared only when it is still this decode's; a newer cover's entry has its own
  // stop source and stays.
  if (covers->decoding && covers->decoding->stop == stop) covers->decoding.reset();
  bool stillTheCover =
      covers->latest && std::pair(covers->latest->artworkDataBase64, covers->latest->artworkMimeType) == cover;
  // A cancelled decode, or one whose cover is no longer the latest, publishes nothing.
  if (!result || !stillTheCover) co_return;
  // Once remembered, the `publish` below finds `memo.holds` true and sends the session with its
  // thumbnail.
  covers->memo.remember(base64, mimeType, std::move(*result));
  co_await publish(shared, emitter, covers);
}

asio::awaitable<void> MacMediaControlService::runStream(std::shared_ptr<Shared> shared,
                                                        AsyncStream<HostMediaState>::Continuation continuation,
                                                        asio::any_io_executor executor, TaskHandle handle) {
  auto emitter = std::make_shared<MacMediaStateUpdateEmitter>(executor, continuation);
  // The first state goes out before the adapter starts; its session is the one the service last
  // stored.
  HostMediaState first = co_await shared->state();
  co_await emitter->yield(std::move(first));

  TaskHandle adapterTask;
  if (shared->adapter) {
    // The adapter is followed in a task of its own, so the volume poll below keeps its period
    // while snapshots wait.
    auto follow = [shared, emitter](TaskHandle adapterHandle) { return followAdapter(shared, emitter, adapterHandle); };
    adapterTask = spawnTask(executor, std::move(follow));
  }
  for (;;) {
    // `sleepFor` returns false once the stream's handle is cancelled, which ends the poll.
    bool slept = co_await sleepFor(volumePollInterval, handle);
    if (!slept) break;
    HostMediaState state = co_await shared->state();
    co_await emitter->yield(std::move(state));
  }
  // The adapter task is cancelled before the stream finishes, so no state is emitted after
  // `finish`.
  adapterTask.cancel();
  continuation.finish();
}

AsyncStream<HostMediaState> MacMediaControlService::stateUpdates() {
  auto [stream, continuation] = AsyncStream<HostMediaState>::makeStream(AsyncStreamBuffering::latestOnly);
  // `shared_` is captured by value, so the task keeps Shared alive however long it outlives its
  // stream.
  auto body = [shared = shared_, continuation, executor = thread_.executor()](TaskHandle handle) {
    return runStream(shared, continuation, executor, handle);
  };
  streams_.start(thread_.executor(), continuation, std::move(body));
  return std::move(stream);
}

std::optional<HostMediaSession> MacMediaControlService::session(
    const std::optional<MacNowPlayingAdapterSnapshot>& snapshot, const EventRecorder& recorder,
    MacMediaArtworkMemo& artwork) {
  // Checked before normalising, so a snapshot without title, artist or artwork never starts a
  // decode.
  if (!snapshot || (!nonBlankTrimmed(snapshot->title) && !nonBlankTrimmed(snapshot->artist) &&
                    !nonBlankTrimmed(snapshot->artworkDataBase64))) {
    return std::nullopt;
  }
  return session(*snapshot, recorder, artwork.normalize(snapshot->artworkDataBase64, snapshot->artworkMimeType));
}

std::optional<HostMediaSession> MacMediaControlService::session(const MacNowPlayingAdapterSnapshot& snapshot,
                                                                const EventRecorder& recorder,
                                                                const MacMediaArtworkNormalizationResult& thumbnail) {
  std::optional<std::string> title = fitted(nonBlankTrimmed(snapshot.title));
  std::optional<std::string> artist = fitted(nonBlankTrimmed(snapshot.artist));
  std::string sourceAppID = fitted(nonBlankTrimmed(snapshot.bundleIdentifier).value_or(""));
  std::string sourceAppName = fitted(nonBlankTrimmed(snapshot.bundleName).value_or(""));
  // Repeated here because `publish` calls this overload directly with an empty result.
  if (!title && !artist && !nonBlankTrimmed(snapshot.artworkDataBase64)) return std::nullopt;
  if (thumbnail.dropReason) {
    recorder.record("media.artwork.drop:reason=" + *thumbnail.dropReason +
                    ":mime=" + snapshot.artworkMimeType.value_or("unknown"));
  }

  HostMediaSession session;
  // Without a session id one is built from the fitted parts, e.g. app "app", title "Song" and no
  // artist give "app|Song|".
  session.sessionID = fitted(nonBlankTrimmed(snapshot.sessionId).value_or(stableSessionID(sourceAppID, title, artist)));
  session.sourceAppID = sourceAppID;
  session.sourceAppName = sourceAppName;
  session.title = title.value_or("");
  session.artist = artist.value_or("");
  session.thumbnailPNG = thumbnail.data;
  session.thumbnailSize = thumbnail.size;
  session.playbackState = playbackState(snapshot.playbackState);
  // Controls are set only when all three flags were reported; a partial set leaves them out
  // entirely.
  if (snapshot.playPauseEnabled && snapshot.previousEnabled && snapshot.nextEnabled) {
    session.controls = HostMediaControls{*snapshot.playPauseEnabled, *snapshot.previousEnabled, *snapshot.nextEnabled};
  }
  return session;
}

std::string MacMediaControlService::stableSessionID(const std::string& bundleID,
                                                    const std::optional<std::string>& title,
                                                    const std::optional<std::string>& artist) {
  return bundleID + "|" + title.value_or("") + "|" + artist.value_or("");
}

HostMediaPlaybackState MacMediaControlService::playbackState(const std::optional<std::string>& state) {
  // Matched without regard to case, so "Playing" gives playing; any other text gives unspecified.
  if (!state) return HostMediaPlaybackState::unspecified;
  std::string lowered = *state;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered == "playing") return HostMediaPlaybackState::playing;
  if (lowered == "paused") return HostMediaPlaybackState::paused;
  if (lowered == "stopped") return HostMediaPlaybackState::stopped;
  return HostMediaPlaybackState::unspecified;
}

}  // namespace vemora
