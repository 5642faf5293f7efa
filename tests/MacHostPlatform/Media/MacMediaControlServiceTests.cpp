#include "MacHostPlatform/Media/MacMediaControlService.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "MacHostCore/HostError.hpp"
#include "MacHostPlatform/Media/ChildProcess.hpp"
#include "MacHostPlatform/Media/FakeVolumeControl.hpp"
#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "support/FakeInput.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Snapshot = MacNowPlayingAdapterSnapshot;

// Streams whose elements the test pushes; notes when a consumer has gone.
class FakeAdapter : public MacNowPlayingAdapterProviding {
 public:
  AsyncStream<std::optional<Snapshot>> snapshots() override {
    auto [stream, continuation] = AsyncStream<std::optional<Snapshot>>::makeStream();
    continuation.onTermination([this] {
      std::lock_guard lock(mutex_);
      ++terminated_;
    });
    std::lock_guard lock(mutex_);
    continuations_.push_back(continuation);
    return std::move(stream);
  }
  void push(std::optional<Snapshot> element) {
    std::lock_guard lock(mutex_);
    for (const auto& continuation : continuations_) continuation.yield(element);
  }
  int opened() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(continuations_.size());
  }
  int terminated() {
    std::lock_guard lock(mutex_);
    return terminated_;
  }

 private:
  std::mutex mutex_;
  std::vector<AsyncStream<std::optional<Snapshot>>::Continuation> continuations_;
  int terminated_ = 0;
};

Snapshot song(std::string title) {
  Snapshot snapshot;
  snapshot.title = std::move(title);
  snapshot.artist = "Artist";
  snapshot.bundleIdentifier = "org.example.Player.desktop";
  snapshot.bundleName = "Player";
  snapshot.playbackState = "playing";
  return snapshot;
}

struct MediaServiceTest : ::testing::Test {
  test::TemporaryDirectory directory;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
  std::shared_ptr<test::FakeInput> input = std::make_shared<test::FakeInput>();
  std::shared_ptr<test::FakeVolumeControl> volume = std::make_shared<test::FakeVolumeControl>();
  std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
  test::IoThreadPool pool{2};

  std::unique_ptr<MacMediaControlService> makeService(bool dryRun) {
    return std::make_unique<MacMediaControlService>(input, recorder, dryRun, volume, dryRun ? nullptr : adapter);
  }
  std::optional<HostMediaState> next(AsyncStream<HostMediaState>& stream, std::chrono::milliseconds timeout = 3s) {
    return pool.run([&]() { return test::nextWithin(&stream, timeout); });
  }
  std::vector<std::string> recorded() { return test::recordedTexts(*recorder->path()); }
};

TEST_F(MediaServiceTest, ActionsGoToTheInputOrTheVolumeAfterTheirRecord) {
  struct Case {
    HostMediaAction action;
    std::string record;
    std::string inputCall;
    std::string volumeCall;  // in a normal run; a dry run makes none
  };
  const std::vector<Case> cases = {
      {HostMediaAction::playPause(), "media:playPause", "mediaKey(playPause)", ""},
      {HostMediaAction::nextTrack(), "media:nextTrack", "mediaKey(nextTrack)", ""},
      {HostMediaAction::previousTrack(), "media:previousTrack", "mediaKey(previousTrack)", ""},
      {HostMediaAction::setVolume(150), "media:setVolume(150)", "", "setVolume(150)"},
      {HostMediaAction::volumeUp(), "media:volumeUp", "", "stepVolume(up)"},
      {HostMediaAction::volumeDown(), "media:volumeDown", "", "stepVolume(down)"},
      {HostMediaAction::mute(), "media:mute", "", "toggleMute()"},
  };
  for (bool dryRun : {false, true}) {
    auto service = makeService(dryRun);
    std::vector<std::string> records, inputCalls, volumeCalls;
    for (const auto& c : cases) {
      pool.run([&]() { return service->perform(c.action); });
      records.push_back(c.record);
      if (!c.inputCall.empty()) inputCalls.push_back(c.inputCall);
      if (!c.volumeCall.empty() && !dryRun) volumeCalls.push_back(c.volumeCall);
    }
    EXPECT_EQ(recorded(), records) << "dry run " << dryRun;
    EXPECT_EQ(input->calls(), inputCalls) << "dry run " << dryRun;
    EXPECT_EQ(volume->calls(), volumeCalls) << "dry run " << dryRun;
    recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
    input = std::make_shared<test::FakeInput>();
    volume = std::make_shared<test::FakeVolumeControl>();
  }
}

TEST_F(MediaServiceTest, ErrorsOfTheVolumeAndTheInputPassUnchanged) {
  auto service = makeService(false);
  auto failure = HostError::unsupported("The current output device does not expose settable software mute.");
  volume->failNext("toggleMute", failure);
  input->failNext("mediaKey", HostError::operationFailed("Media key failed."));
  auto errorOf = [&](HostMediaAction action) -> std::optional<HostError> {
    try {
      pool.run([&]() { return service->perform(action); });
    } catch (const HostError& error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(errorOf(HostMediaAction::mute()), failure);
  EXPECT_EQ(errorOf(HostMediaAction::playPause()), HostError::operationFailed("Media key failed."));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"media:mute", "media:playPause"}));
}

TEST_F(MediaServiceTest, ADryRunReportsHalfVolumeOnceAndNothingMore) {
  auto service = makeService(true);
  volume->failReads(true);
  HostMediaState expected{HostVolumeState{50, false}, std::nullopt};
  EXPECT_EQ(pool.run([&]() { return service->state(); }), expected);
  auto stream = service->stateUpdates();
  EXPECT_EQ(next(stream), expected);
  EXPECT_EQ(next(stream, 1200ms), std::nullopt) << "two polls found nothing new";
  EXPECT_EQ(adapter->opened(), 0);
}

TEST_F(MediaServiceTest, AStreamPassesOnEachNewStateOfTheVolumeAndTheSession) {
  auto service = makeService(false);
  auto stream = service->stateUpdates();
  EXPECT_EQ(next(stream), (HostMediaState{HostVolumeState{40, false}, std::nullopt}));
  ASSERT_TRUE(test::eventually([&] { return adapter->opened() == 1; }));

  volume->set(HostVolumeState{55, true});
  EXPECT_EQ(next(stream), (HostMediaState{HostVolumeState{55, true}, std::nullopt}));

  adapter->push(song("First"));
  auto withSession = next(stream);
  ASSERT_TRUE(withSession && withSession->primarySession);
  EXPECT_EQ(withSession->primarySession->title, "First");
  EXPECT_EQ(withSession->primarySession->sessionID, "org.example.Player.desktop|First|Artist");
  EXPECT_EQ(next(stream, 1200ms), std::nullopt) << "polls that find nothing new deliver nothing";

  volume->failReads(true);
  auto unreadable = next(stream);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->systemVolume, std::nullopt);
  EXPECT_TRUE(unreadable->primarySession);
  volume->failReads(false);
  EXPECT_EQ(next(stream)->systemVolume, (HostVolumeState{55, true}));

  // Nothing playing, or a failed adapter run, clears the session at once.
  adapter->push(std::nullopt);
  EXPECT_EQ(next(stream), (HostMediaState{HostVolumeState{55, true}, std::nullopt}));
}

TEST_F(MediaServiceTest, ANewStreamStartsFromTheSessionTheLastOneLeftAndDroppingOneEndsItsAdapter) {
  auto service = makeService(false);
  std::optional<HostMediaState> last;
  {
    auto stream = service->stateUpdates();
    next(stream);
    ASSERT_TRUE(test::eventually([&] { return adapter->opened() == 1; }));
    adapter->push(song("Kept"));
    last = next(stream);
  }
  ASSERT_TRUE(test::eventually([&] { return adapter->terminated() == 1; }))
      << "the adapter stream outlived its consumer";

  auto again = service->stateUpdates();
  EXPECT_EQ(next(again), last) << "the first value comes even when it equals the last one sent";
  ASSERT_TRUE(test::eventually([&] { return adapter->opened() == 2; }));
}

TEST(MediaSession, FromASnapshot) {
  test::TemporaryDirectory directory;
  EventRecorder recorder(directory.path() / "events.jsonl");
  auto session = [&](auto fill) {
    Snapshot snapshot;
    fill(snapshot);
    return MacMediaControlService::session(snapshot, recorder);
  };

  EXPECT_EQ(MacMediaControlService::session(std::nullopt, recorder), std::nullopt);
  EXPECT_EQ(session([](Snapshot& s) {
              s.bundleIdentifier = "app";
              s.title = " ";
            }),
            std::nullopt);

  auto flat = session([](Snapshot& s) {
    s.title = "Song";
    s.playbackState = "Stopped";
    s.playPauseEnabled = true;
    s.nextEnabled = true;
  });
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->sessionID, "|Song|");
  EXPECT_EQ(flat->sourceAppID, "");
  EXPECT_EQ(flat->sourceAppName, "");
  EXPECT_EQ(flat->playbackState, HostMediaPlaybackState::stopped);
  EXPECT_EQ(flat->controls, std::nullopt) << "one of the three flags is missing";

  auto full = session([](Snapshot& s) {
    s.sessionId = " id-7 ";
    s.artist = " Artist ";
    s.bundleIdentifier = " app ";
    s.bundleName = " App ";
    s.playbackState = "PAUSED";
    s.playPauseEnabled = true;
    s.previousEnabled = false;
    s.nextEnabled = true;
  });
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sessionID, "id-7");
  EXPECT_EQ(full->title, "");
  EXPECT_EQ(full->artist, "Artist");
  EXPECT_EQ(full->sourceAppID, "app");
  EXPECT_EQ(full->sourceAppName, "App");
  EXPECT_EQ(full->playbackState, HostMediaPlaybackState::paused);
  EXPECT_EQ(full->controls, (HostMediaControls{true, false, true}));

  // Artwork alone is a session; artwork that cannot be shown is recorded and left out.
  auto artworkOnly = session([](Snapshot& s) { s.artworkDataBase64 = "bm90IGFuIGltYWdl"; });
  ASSERT_TRUE(artworkOnly);
  EXPECT_EQ(artworkOnly->title, "");
  EXPECT_EQ(artworkOnly->thumbnailPNG, std::nullopt);
  EXPECT_EQ(artworkOnly->thumbnailSize, 0u);
  EXPECT_EQ(artworkOnly->playbackState, HostMediaPlaybackState::unspecified);
  session([](Snapshot& s) {
    s.title = "T";
    s.artworkDataBase64 = "@@";
    s.artworkMimeType = "image/png";
  });
  EXPECT_EQ(test::recordedTexts(*recorder.path()),
            (std::vector<std::string>{"media.artwork.drop:reason=image-decode-failed:mime=unknown",
                                      "media.artwork.drop:reason=invalid-base64-or-empty:mime=image/png"}));
}

}  // namespace
}  // namespace vemora
