/*
 * Tests the media control service over fake input, a fake volume, an event recorder and a fake
 * now-playing adapter whose snapshot streams the test feeds by hand. perform is checked to record
 * each action and then send it to a media key or to the volume. stateUpdates is checked to emit
 * the first state at once, then only changed states from volume polls and adapter snapshots,
 * opening one adapter stream per consumer and ending it when that consumer drops. The static
 * session function and the artwork memo are tested apart, for how a snapshot becomes a session.
 */
#include "MacHostPlatform/Media/MacMediaControlService.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Media/FakeVolumeControl.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkMemo.hpp"
#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "support/Eventually.hpp"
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
  // Each call opens a new stream and keeps its continuation, so push reaches it; a termination is
  // counted once the consumer's side ends.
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
  // The lock is held while yielding, so a push cannot interleave with a stream being opened.
  void push(std::optional<Snapshot> element) {
    std::lock_guard lock(mutex_);
    for (const auto& continuation : continuations_) continuation.yield(element);
  }
  // Counts every stream ever opened, not only live ones; the count never goes down.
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

// The session ID the service builds from this snapshot joins bundle identifier, title and artist
// with "|", as the stream test expects.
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

  // A dry-run service gets no adapter, so it can never open a snapshot stream.
  std::unique_ptr<MacMediaControlService> makeService(bool dryRun) {
    return std::make_unique<MacMediaControlService>(input, recorder, dryRun, volume, dryRun ? nullptr : adapter);
  }
  // Returns nullopt once the timeout passes, which lets a test show that nothing arrived within
  // that time.
  std::optional<HostMediaState> next(AsyncStream<HostMediaState>& stream, std::chrono::milliseconds timeout = 3s) {
    return pool.run([&]() { return test::nextWithin(&stream, timeout); });
  }
  std::vector<std::string> recorded() { return test::recordedTexts(*recorder->path()); }
};

// In both modes every action is recorded. Media keys reach the input even in a dry run; volume
// calls are made only in a normal run.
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
    // Fresh fakes and a recorder on the same path for the second mode. The check after the dry run
    // expects only that run's records, so a new recorder starts the file afresh.
    recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
    input = std::make_shared<test::FakeInput>();
    volume = std::make_shared<test::FakeVolumeControl>();
  }
}

// The record is written before the failing call, so both actions appear in the recording even
// though both threw.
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

// A dry run reports 50 and unmuted without reading the volume, so failing reads change nothing.
// Its stream sends that state once and no more; no adapter stream is ever opened.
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
  // The first value is the fake's starting volume, 40 and unmuted, with no session yet.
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

  // A failed read turns the volume into nullopt instead of ending the stream, and the session
  // stays; the next good read brings 55 and muted back.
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

// Dropping a stream must end its adapter stream, and a new stream must start from the state the
// old one last sent.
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

  // The previous stream was destroyed at the end of its scope, so this one opens a second adapter
  // stream.
  auto again = service->stateUpdates();
  EXPECT_EQ(next(again), last) << "the first value comes even when it equals the last one sent";
  ASSERT_TRUE(test::eventually([&] { return adapter->opened() == 2; }));
}

// Six changes arrive while nobody reads the stream. At most two states come out, one already
// pending and the newest, so states in between are replaced rather than queued.
TEST_F(MediaServiceTest, OnlyTheNewestStateWaitsForASlowConsumer) {
  auto service = makeService(false);
  auto stream = service->stateUpdates();
  EXPECT_EQ(next(stream), (HostMediaState{HostVolumeState{40, false}, std::nullopt}));
  ASSERT_TRUE(test::eventually([&] { return adapter->opened() == 1; }));

  // A player that changes while the consumer is busy elsewhere; each change is
  // taken in by the service before the next.
  const int changes = 6;
  for (int change = 1; change <= changes; ++change) {
    std::string title = "Change " + std::to_string(change);
    adapter->push(song(title));
    // Waits until the service's own state shows each title before the next push, so every change
    // is taken in before the next one comes.
    ASSERT_TRUE(test::eventually([&] {
      auto session = pool.run([&]() { return service->state(); }).primarySession;
      return session && session->title == title;
    }));
  }
  // The newest state may still be on its way behind the one before it.
  int delivered = 0;
  std::optional<HostMediaState> state;
  // Reads until the newest title arrives, counting how many states it took.
  do {
    state = next(stream);
    ++delivered;
  } while (state && state->primarySession && state->primarySession->title != "Change 6");
  ASSERT_TRUE(state && state->primarySession) << "the newest state never came";
  EXPECT_LE(delivered, 2) << "older states were kept waiting";
  EXPECT_EQ(next(stream, 1200ms), std::nullopt);
}

// A missing snapshot gives no session, and neither does one with only an app identifier and a
// title of spaces, since texts are trimmed.
TEST(MediaSession, FromASnapshot) {
  test::TemporaryDirectory directory;
  EventRecorder recorder(directory.path() / "events.jsonl");
  MacMediaArtworkMemo artwork;
  auto session = [&](auto fill) {
    Snapshot snapshot;
    fill(snapshot);
    return MacMediaControlService::session(snapshot, recorder, artwork);
  };

  EXPECT_EQ(MacMediaControlService::session(std::nullopt, recorder, artwork), std::nullopt);
  EXPECT_EQ(session([](Snapshot& s) {
              s.bundleIdentifier = "app";
              s.title = " ";
            }),
            std::nullopt);

  // Without a sessionId, the ID joins the app identifier, title and artist, so empty parts give
  // "|Song|". "Stopped" is matched regardless of letter case, and controls need all three flags to
  // be present; previousEnabled is unset here.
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

  // An explicit sessionId is trimmed and used as it is; the other texts are trimmed too. Controls
  // appear once all three flags are present, even when one of them is false.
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
  // "@@" is not valid base64, so its drop records invalid-base64-or-empty along with the given
  // type.
  session([](Snapshot& s) {
    s.title = "T";
    s.artworkDataBase64 = "@@";
    s.artworkMimeType = "image/png";
  });
  EXPECT_EQ(test::recordedTexts(*recorder.path()),
            (std::vector<std::string>{"media.artwork.drop:reason=image-decode-failed:mime=unknown",
                                      "media.artwork.drop:reason=invalid-base64-or-empty:mime=image/png"}));
}

// A player's texts are cut where they enter the host, so that the media state
// still fits one envelope; shorter ones stay exactly as they are.
TEST(MediaSession, EachTextIsCutAtACharacterBoundaryToItsBound) {
  test::TemporaryDirectory directory;
  EventRecorder recorder(directory.path() / "events.jsonl");
  MacMediaArtworkMemo artwork;
  constexpr std::size_t bound = MacMediaControlService::maximumTextBytes;
  const std::string atBound(bound, 'a');
  // "é" is two bytes: the first would be the bound's last byte.
  const std::string straddling = std::string(bound - 1, 'b') + "\xc3\xa9";
  // Far above the bound, so the cut has to work on input nearly a megabyte long.
  const std::string huge = std::string(990'000, 'c');

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A character that straddles the bound is dropped whole, leaving bound - 1 bytes, rather than
  // split into an invalid sequence.
  const std::vector<Case> cases = {
      {"short", "Song", "Song"},
      {"exactly the bound", atBound, atBound},
      {"a character across the bound", straddling, std::string(bound - 1, 'b')},
      {"a title of a million bytes", huge, std::string(bound, 'c')},
  };
  for (const auto& c : cases) {
    Snapshot snapshot;
    snapshot.title = c.text;
    snapshot.artist = c.text;
    snapshot.bundleIdentifier = c.text;
    snapshot.bundleName = c.text;
    auto derived = MacMediaControlService::session(snapshot, recorder, artwork);
    ASSERT_TRUE(derived) << c.name;
    EXPECT_EQ(derived->title, c.expected) << c.name;
    EXPECT_EQ(derived->artist, c.expected) << c.name;
    EXPECT_EQ(derived->sourceAppID, c.expected) << c.name;
    EXPECT_EQ(derived->sourceAppName, c.expected) << c.name;
    // The identifier repeats the app, title and artist: cut again as a whole.
    const std::string joined = c.expected + "|" + c.expected + "|" + c.expected;
    // At the bound, the joined ID is 3 × bound + 2 bytes and is cut to bound bytes; for "Song" it
    // is "Song|Song|Song", left unchanged.
    EXPECT_EQ(derived->sessionID, joined.substr(0, std::min(joined.size(), bound))) << c.name;

    // An explicit sessionId is cut like any other text, so it equals the expected text on its own.
    snapshot.sessionId = c.text;
    EXPECT_EQ(MacMediaControlService::session(snapshot, recorder, artwork)->sessionID, c.expected) << c.name;
  }
}

// The memo normalises again only when the base64 or the type differs from the previous call.
// Repeating the same pair reuses the result, and returning to an earlier pair after another one
// normalises again, so only the latest cover is kept. Even no artwork is normalised once.
TEST(MediaArtworkMemo, EachDistinctCoverIsNormalisedOnceWhileItStays) {
  std::vector<std::string> normalised;
  MacMediaArtworkMemo memo(
      [&](const std::optional<std::string>& base64, const std::optional<std::string>& mime, std::stop_token) {
        normalised.push_back(base64.value_or("-") + "/" + mime.value_or("-"));
        // Returns one byte holding the call count, so each result shows which normalisation
        // produced it.
        return MacMediaArtworkNormalizationResult{Bytes{std::uint8_t(normalised.size())}, 1, std::nullopt};
      });
  struct Step {
    std::optional<std::string> base64;
    std::optional<std::string> mime;
    std::uint8_t resultOf;  // the normalisation whose result comes back
  };
  const std::vector<Step> steps = {
      {"AAAA", "image/png", 1},        {"AAAA", "image/png", 1},        {"AAAA", "image/jpeg", 2},
      {"BBBB", "image/jpeg", 3},       {"BBBB", "image/jpeg", 3},       {"AAAA", "image/png", 4},
      {std::nullopt, std::nullopt, 5}, {std::nullopt, std::nullopt, 5},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(memo.normalize(steps[i].base64, steps[i].mime).data, Bytes{steps[i].resultOf}) << "step " << i;
  }
  EXPECT_EQ(normalised, (std::vector<std::string>{"AAAA/image/png", "AAAA/image/jpeg", "BBBB/image/jpeg",
                                                  "AAAA/image/png", "-/-"}));
}

}  // namespace
}  // namespace vemora
