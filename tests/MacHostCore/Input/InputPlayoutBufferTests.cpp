#include "MacHostCore/Input/InputPlayoutBuffer.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "support/FakeInput.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"

namespace vemora {
namespace {

using Calls = std::vector<std::string>;
using Events = std::vector<BufferedInput>;

// A buffer on a four-thread pool whose clock and ticks move only when the test
// advances the timeline.
class PlayoutBuffer : public ::testing::Test {
 protected:
  void enqueue(BufferedInput event, std::uint64_t clientTimeMilliseconds) {
    pool.run([&]() -> asio::awaitable<void> { co_await buffer->enqueue(event, clientTimeMilliseconds); });
  }
  void setSmoothing(bool enabled) {
    pool.run([&]() -> asio::awaitable<void> { co_await buffer->setSmoothingEnabled(enabled); });
  }
  void reset() {
    pool.run([&]() -> asio::awaitable<void> { co_await buffer->reset(); });
  }
  // Moves the clock one tick on and waits until the drain task has played that
  // tick and sleeps again.
  void tick() {
    timeline.advance(InputPlayoutBuffer::tickInterval);
    ASSERT_TRUE(timeline.waitForSleepers(1));
  }
  // The tick that plays the last pending events: the drain task ends after it.
  void finalTick(std::size_t expectedCalls) {
    timeline.advance(InputPlayoutBuffer::tickInterval);
    ASSERT_TRUE(input->waitForCalls(expectedCalls));
  }

  test::ManualTimeline timeline;
  std::shared_ptr<test::FakeInput> input = std::make_shared<test::FakeInput>();
  std::shared_ptr<test::CallRecorder> diagnostics = std::make_shared<test::CallRecorder>();
  test::IoThreadPool pool{4};
  std::shared_ptr<InputPlayoutBuffer> buffer = InputPlayoutBuffer::make(
      pool.executor(), input, [sink = diagnostics](const std::string& line) { sink->record(line); }, timeline.clock(),
      timeline.sleepFunction());
};

TEST_F(PlayoutBuffer, SmoothingOffInjectsEveryEventAtOnceUnmergedWhateverItsPhoneTime) {
  enqueue(BufferedInput::mouse(3, 4), 5000);
  enqueue(BufferedInput::mouse(5, -1), 0);
  enqueue(BufferedInput::scroll(1, 2), 0);
  EXPECT_EQ(input->calls(), (Calls{"moveMouse(3,4)", "moveMouse(5,-1)", "scroll(1,2)"}));
  EXPECT_EQ(timeline.pendingSleepers(), 0u);
}

TEST_F(PlayoutBuffer, AFailedInjectionIsPrintedAndTheNextEventStillPlays) {
  input->failNext("moveMouse", HostError::operationFailed("Display gone."));
  ::testing::internal::CaptureStdout();
  enqueue(BufferedInput::mouse(1, 1), 0);
  enqueue(BufferedInput::mouse(2, 2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "input.injection.failed: operationFailed(\"Display gone.\")\n");
  EXPECT_EQ(input->calls(), (Calls{"moveMouse(1,1)", "moveMouse(2,2)"}));
}

struct BatchCase {
  const char* name;
  Events events;  // all with the same phone time
  Calls expected;
};

class PlayoutBatch : public PlayoutBuffer, public ::testing::WithParamInterface<BatchCase> {};

// The first event anchors 16 ms ahead, so the drain task's first tick (8.3 ms)
// plays nothing and its second (16.7 ms) plays the batch.
TEST_P(PlayoutBatch, EventsDueAtOneTickLeaveAtTheSecondTickAsOneBatch) {
  const BatchCase& c = GetParam();
  setSmoothing(true);
  for (const auto& event : c.events) enqueue(event, 1000);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  EXPECT_TRUE(input->calls().empty());
  finalTick(c.expected.size());
  EXPECT_EQ(input->calls(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayoutBatch,
    ::testing::Values(
        BatchCase{"TwoMovesMerge", {BufferedInput::mouse(3, 4), BufferedInput::mouse(5, -1)}, {"moveMouse(8,3)"}},
        BatchCase{"TwoScrollsMerge", {BufferedInput::scroll(0, -3), BufferedInput::scroll(0, -4)}, {"scroll(0,-7)"}},
        BatchCase{"MoveAndScrollStayTwoMoveFirst",
                  {BufferedInput::mouse(3, 4), BufferedInput::scroll(0, -2)},
                  {"moveMouse(3,4)", "scroll(0,-2)"}},
        BatchCase{"MergedSumsSaturate",
                  {BufferedInput::mouse(2'147'483'000, -2'147'483'000), BufferedInput::mouse(1'000, -1'000)},
                  {"moveMouse(2147483647,-2147483648)"}},
        BatchCase{"ASingleEventIsUnchanged", {BufferedInput::scroll(-7, 9)}, {"scroll(-7,9)"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlayoutBuffer, AThirdEventDueAtTheSameTickLeavesAtTheNext) {
  setSmoothing(true);
  enqueue(BufferedInput::mouse(1, 0), 1000);
  enqueue(BufferedInput::mouse(2, 0), 1000);
  enqueue(BufferedInput::mouse(4, 0), 1000);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  tick();
  EXPECT_EQ(input->calls(), Calls{"moveMouse(3,0)"});
  finalTick(2);
  EXPECT_EQ(input->calls(), (Calls{"moveMouse(3,0)", "moveMouse(4,0)"}));
}

TEST_F(PlayoutBuffer, SwitchingSmoothingDropsPendingEventsAndTheSameValueAgainKeepsThem) {
  setSmoothing(true);
  enqueue(BufferedInput::mouse(1, 1), 1000);
  setSmoothing(true);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  finalTick(1);

  enqueue(BufferedInput::mouse(2, 2), 2000);
  setSmoothing(false);
  EXPECT_EQ(timeline.pendingSleepers(), 0u);
  setSmoothing(true);
  enqueue(BufferedInput::mouse(3, 3), 2001);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  finalTick(2);
  EXPECT_EQ(input->calls(), (Calls{"moveMouse(1,1)", "moveMouse(3,3)"}));
}

TEST_F(PlayoutBuffer, AResetDuringABatchLetsItFinishAndLeavesTheNewDrainTaskAlone) {
  setSmoothing(true);
  enqueue(BufferedInput::mouse(1, 1), 1000);
  enqueue(BufferedInput::scroll(2, 2), 1000);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  input->holdCalls();
  timeline.advance(InputPlayoutBuffer::tickInterval);
  ASSERT_TRUE(input->waitForCalls(1));  // the batch is being injected

  reset();
  enqueue(BufferedInput::mouse(7, 7), 9000);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  input->releaseCalls();
  ASSERT_TRUE(input->waitForCalls(2));
  // The old drain task has left by the time these run on the buffer's strand;
  // had it cleared the new task's handle, a second drain task would be sleeping.
  enqueue(BufferedInput::mouse(1, 0), 9000);
  setSmoothing(true);
  EXPECT_EQ(timeline.pendingSleepers(), 1u);

  tick();
  finalTick(3);
  EXPECT_EQ(input->calls(), (Calls{"moveMouse(1,1)", "scroll(2,2)", "moveMouse(8,7)"}));
}

TEST_F(PlayoutBuffer, BeyondTheCapPendingEventsAreDroppedWithOneDiagnosticLine) {
  setSmoothing(true);
  pool.run([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < InputPlayoutBuffer::maximumPendingEvents; ++i) {
      co_await buffer->enqueue(BufferedInput::mouse(1, 0), 1000);
    }
  });
  EXPECT_TRUE(diagnostics->calls().empty());
  // Far ahead of the pending events: only a new anchor lets it play at once.
  enqueue(BufferedInput::mouse(5, 5), 60'000);
  EXPECT_EQ(diagnostics->calls(), Calls{"input.playout.overflow:dropped=1024"});

  ASSERT_TRUE(timeline.waitForSleepers(1));
  tick();
  finalTick(1);
  EXPECT_EQ(input->calls(), Calls{"moveMouse(5,5)"});
}

TEST_F(PlayoutBuffer, DroppingTheBufferEndsItsSleepingDrainTask) {
  setSmoothing(true);
  enqueue(BufferedInput::mouse(1, 1), 1000);
  ASSERT_TRUE(timeline.waitForSleepers(1));
  buffer.reset();
  EXPECT_TRUE(timeline.waitForSleepers(0));
  timeline.advance(std::chrono::seconds(1));
  EXPECT_TRUE(input->calls().empty());
}

}  // namespace
}  // namespace vemora
