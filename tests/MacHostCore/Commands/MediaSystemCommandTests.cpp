/*
 * Drives media and system commands through a RouterBench and checks what reaches the delegate, the
 * channel and the report observer. A media command asks the delegate for a forced media push after
 * its acknowledgement. Play/pause, next track and previous track also schedule transport
 * refreshes, and each command is reported as begun and completed with success. With the bench's
 * delegate reference dropped, the media service still performs the action and the command is
 * acknowledged and reported. A system command is acknowledged only after the held service call is
 * released, and creates no reports or delegate calls.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "MacHostCore/Commands/RouterTestBench.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::RouterBench;
using test::Texts;

TEST(MediaSystemCommands, AMediaCommandAsksForAForcedPushAfterItsAcknowledgementAndTransportActionsForRefreshes) {
  struct Case {
    std::string payload;
    std::uint32_t flags;
    std::string operation;
    bool refreshes;
  };
  const Case cases[] = {
      {"media_command { action: MEDIA_ACTION_PLAY_PAUSE }", 0, "playPause", true},
      {"media_command { action: MEDIA_ACTION_NEXT_TRACK }", 1, "nextTrack", true},
      {"media_command { action: MEDIA_ACTION_PREV_TRACK }", 1, "previousTrack", true},
      {"media_command { action: MEDIA_ACTION_VOLUME_UP }", 1, "volumeUp", false},
      {"media_command { action: MEDIA_ACTION_VOLUME_DOWN }", 0, "volumeDown", false},
      {"media_command { action: MEDIA_ACTION_MUTE }", 1, "mute", false},
      {"media_command { action: MEDIA_ACTION_SET_VOLUME volume_level: 40 }", 1, "setVolume", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RouterBench bench;
    EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_MEDIA_COMMAND, c.payload, 5, c.flags)));
    // Flags 1 asks for an acknowledgement, so the channel has sent one envelope when the push is
    // queued ("sent=1"). With flags 0 nothing is sent ("sent=0").
    std::string sent = "sent=" + std::to_string(c.flags);
    Texts expected{"queueMediaStatePush(true,media-command," + sent + ")"};
    if (c.refreshes) expected.push_back("scheduleMediaTransportRefreshes(" + sent + ")");
    EXPECT_EQ(bench.delegate->calls(), expected);
    EXPECT_EQ(bench.sent(), c.flags ? Texts{test::ack(5)} : Texts{});
    EXPECT_EQ(bench.reports->calls(), (Texts{"begin(" + c.operation + ")", "complete(" + c.operation + ",success)"}));
  }
}

TEST(MediaSystemCommands, WithoutTheRuntimeAMediaCommandIsStillAcknowledgedAndReported) {
  RouterBench bench;
  // Releases the bench's reference to the delegate; the test then expects the platform media
  // service to record perform(playPause).
  bench.delegate.reset();
  EXPECT_FALSE(bench.handle(
      test::command(v1::MESSAGE_TYPE_MEDIA_COMMAND, "media_command { action: MEDIA_ACTION_PLAY_PAUSE }", 5, 1)));
  EXPECT_EQ(bench.platform.media->calls(), Texts{"perform(playPause)"});
  EXPECT_EQ(bench.sent(), Texts{test::ack(5)});
  EXPECT_EQ(bench.reports->calls(), (Texts{"begin(playPause)", "complete(playPause,success)"}));
}

TEST(MediaSystemCommands, ASystemCommandIsAcknowledgedOnlyOnceTheServiceHasReturnedAndIsNeverReportedOrPushed) {
  RouterBench bench;
  // Keeps the system service's call from returning, so the channel can be inspected while the call
  // is in progress.
  bench.platform.system->holdCalls();
  auto restart = test::command(v1::MESSAGE_TYPE_SYSTEM_COMMAND,
                               "system_command { action: SYSTEM_ACTION_RESTART delay_seconds: 30 }", 5, 1);
  // Spawned rather than run through bench.handle, because handle waits for the command to finish,
  // which cannot happen while the service is held.
  auto done =
      asio::co_spawn(bench.pool.executor(), bench.router.handleCommand(restart, bench.channel), asio::use_future);
  ASSERT_TRUE(bench.platform.system->waitForCalls(1));
  // Gives the router time in which an early acknowledgement would show up; none may appear before
  // the release.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bench.sent(), Texts{});
  bench.platform.system->releaseCalls();
  // The 10 s bound turns a router that never finishes into a test failure instead of a hang.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  EXPECT_EQ(bench.platform.system->calls(), Texts{"perform(restart,30,false)"});
  EXPECT_EQ(bench.sent(), Texts{test::ack(5)});
  EXPECT_EQ(bench.reports->calls(), Texts{});
  EXPECT_EQ(bench.delegate->calls(), Texts{});
}

}  // namespace
}  // namespace vemora
