#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterProviding.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeControlling.hpp"
#include "MacHostPlatform/Media/StreamTasks.hpp"

namespace vemora {

// Media commands and the media state: transport keys go to the input service as
// media keys, volume commands to the system volume, and the state is the volume
// with the now-playing session the adapter last reported.
//
// Each state stream polls the volume every 500 ms and follows its own adapter
// stream, on the service's own thread, and passes a state on only when it
// differs from the one before. A cover is decoded and re-encoded once per
// distinct cover, on a thread of its own that waits for the decoder process: a
// new cover never holds back the state, which goes without it at once and
// again with it once it is ready (a cover replaced meanwhile is left out). Only the newest state waits for a consumer
// slower than that: a player that changes its state as fast as it can leaves no backlog. In a dry run no volume is
// changed, the volume reads 50 and unmuted, and there is no adapter.
class MacMediaArtworkMemo;
struct MacMediaArtworkNormalizationResult;
class MacMediaStateUpdateEmitter;

class MacMediaControlService : public MediaControlService {
 public:
  // The volume commands and readings go to `volumeController`; without an
  // adapter, outside a dry run, the installed adapter is used.
  MacMediaControlService(std::shared_ptr<InputInjecting> input, std::shared_ptr<EventRecorder> recorder, bool dryRun,
                         std::shared_ptr<MacSystemVolumeControlling> volumeController,
                         std::shared_ptr<MacNowPlayingAdapterProviding> adapter = nullptr);
  // Ends every open stream.
  ~MacMediaControlService() override;
  MacMediaControlService(const MacMediaControlService&) = delete;
  MacMediaControlService& operator=(const MacMediaControlService&) = delete;

  asio::awaitable<void> perform(HostMediaAction action) override;
  // Never throws: a volume that cannot be read is left out.
  asio::awaitable<HostMediaState> state() override;
  AsyncStream<HostMediaState> stateUpdates() override;

  // Each text of a session (identifier, app id and name, title, artist) is cut
  // to this many bytes at a character boundary: a player's text must leave room
  // for the rest of the media state in one envelope.
  static constexpr std::size_t maximumTextBytes = 4096;

  // The session the phone is shown for a snapshot; drops of its artwork are
  // recorded, and its artwork is normalised through `artwork`. None for no
  // snapshot, or one without title, artist or artwork.
  static std::optional<HostMediaSession> session(const std::optional<MacNowPlayingAdapterSnapshot>& snapshot,
                                                 const EventRecorder& recorder, MacMediaArtworkMemo& artwork);
  // The three parts always, joined with "|" even when empty.
  static std::string stableSessionID(const std::string& bundleID, const std::optional<std::string>& title,
                                     const std::optional<std::string>& artist);
  static HostMediaPlaybackState playbackState(const std::optional<std::string>& state);

 private:
  // What the service shares with its streams' tasks, which outlive no service
  // but may finish after the last call into it.
  struct Shared;
  // One stream's adapter snapshot and covers.
  struct Covers;

  static asio::awaitable<void> runStream(std::shared_ptr<Shared> shared,
                                         AsyncStream<HostMediaState>::Continuation continuation,
                                         asio::any_io_executor executor, TaskHandle handle);
  static asio::awaitable<void> followAdapter(std::shared_ptr<Shared> shared,
                                             std::shared_ptr<MacMediaStateUpdateEmitter> emitter, TaskHandle handle);
  // The state of the latest snapshot, with its cover when it is known; an
  // unknown one is decoded beside.
  static asio::awaitable<void> publish(std::shared_ptr<Shared> shared,
                                       std::shared_ptr<MacMediaStateUpdateEmitter> emitter,
                                       std::shared_ptr<Covers> covers);
  static asio::awaitable<void> decodeCover(std::shared_ptr<Shared> shared,
                                           std::shared_ptr<MacMediaStateUpdateEmitter> emitter,
                                           std::shared_ptr<Covers> covers, std::optional<std::string> base64,
                                           std::optional<std::string> mimeType, std::stop_source stop);
  static std::optional<HostMediaSession> session(const MacNowPlayingAdapterSnapshot& snapshot,
                                                 const EventRecorder& recorder,
                                                 const MacMediaArtworkNormalizationResult& thumbnail);

  std::shared_ptr<InputInjecting> input_;
  std::shared_ptr<Shared> shared_;
  StreamTasks streams_;
  // Where covers are decoded; it outlives the streams that wait for it.
  PlatformThread artworkThread_{"vemora-artwork"};
  // Last, so that it stops (after the open streams have ended) before anything
  // its tasks use goes.
  PlatformThread thread_{"vemora-media"};
};

}  // namespace vemora
