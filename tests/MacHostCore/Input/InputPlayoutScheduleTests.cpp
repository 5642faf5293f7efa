/*
 * Tests InputPlayoutSchedule on its own, with host times passed in directly. enqueue maps each
 * event's phone time onto host time through an anchor pair, set a playout delay after receipt.
 * dequeueDue hands back due events from the front of the queue. The cases pin down when the anchor
 * moves, the order and batch size of what leaves, and saturation at the top of the 64-bit range.
 */
#include "MacHostCore/Input/InputPlayoutSchedule.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vemora {
namespace {

using Events = std::vector<BufferedInput>;

constexpr std::uint64_t hostStart = 5'000'000'000;
constexpr std::uint64_t delay = InputPlayoutSchedule::playoutDelayNanoseconds;
constexpr std::uint64_t millisecond = 1'000'000;

// nextClientTime is the second event's phone time, and reanchors says whether its arrival should
// move the anchor to that event.
struct AnchorCase {
  const char* name;
  std::uint64_t nextClientTime;  // the first event's phone time is 1000
  bool firstStillPending;
  bool reanchors;
};

class ScheduleAnchor : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(ScheduleAnchor, FollowsTheStreamOnlyWhileNothingIsPending) {
  const AnchorCase& c = GetParam();
  InputPlayoutSchedule schedule;
  schedule.enqueue(BufferedInput::mouse(1, 1), 1000, hostStart);
  ASSERT_EQ(schedule.anchorClientTimeMilliseconds, 1000u);
  ASSERT_EQ(schedule.anchorHostTimeNanoseconds, hostStart + delay);
  if (!c.firstStillPending) {
    // Playing the first event empties the queue, which is the only state in which the stream may
    // reanchor.
    ASSERT_EQ(schedule.dequeueDue(hostStart + delay).size(), 1u);
  }

  std::uint64_t later = hostStart + 1'000 * millisecond;
  schedule.enqueue(BufferedInput::mouse(2, 2), c.nextClientTime, later);
  EXPECT_EQ(schedule.anchorClientTimeMilliseconds, c.reanchors ? c.nextClientTime : 1000u);
  EXPECT_EQ(schedule.anchorHostTimeNanoseconds, c.reanchors ? later + delay : hostStart + delay);
  EXPECT_EQ(schedule.lastClientTimeMilliseconds, c.nextClientTime);
}

// Measured against the first event's 1000: a forward gap of 250 ms keeps the anchor and a gap of
// 251 moves it, as does going back in time. While the first event still waits, neither case moves
// the anchor.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleAnchor,
                         ::testing::Values(AnchorCase{"Gap250KeepsTheAnchor", 1250, false, false},
                                           AnchorCase{"Gap251Reanchors", 1251, false, true},
                                           AnchorCase{"PhoneTimeBackReanchors", 999, false, true},
                                           AnchorCase{"LongGapWhilePendingKeepsTheAnchor", 60'000, true, false},
                                           AnchorCase{"PhoneTimeBackWhilePendingKeepsTheAnchor", 10, true, false}),
                         [](const auto& info) { return info.param.name; });

TEST(InputPlayoutSchedule, DueEventsLeaveInQueueOrderTwoAtATimeNeverBeforeTheAnchor) {
  InputPlayoutSchedule schedule;
  schedule.enqueue(BufferedInput::mouse(1, 0), 1000, hostStart);
  schedule.enqueue(BufferedInput::scroll(2, 0), 1000, hostStart);
  schedule.enqueue(BufferedInput::mouse(3, 0), 1000, hostStart);
  schedule.enqueue(BufferedInput::mouse(4, 0), 1010, hostStart);
  schedule.enqueue(BufferedInput::mouse(5, 0), 1002, hostStart);  // went back: waits behind 1010

  EXPECT_EQ(schedule.dequeueDue(hostStart + delay - 1), Events{});
  // Events due at the anchor leave in enqueue order, at most two per call.
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay), (Events{BufferedInput::mouse(1, 0), BufferedInput::scroll(2, 0)}));
  // The third event is due too, but it waits for the next call.
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay), Events{BufferedInput::mouse(3, 0)});
  // 9.999999 ms after the anchor is still phone time 1009: the division truncates.
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay + 10 * millisecond - 1), Events{});
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay + 10 * millisecond),
            (Events{BufferedInput::mouse(4, 0), BufferedInput::mouse(5, 0)}));
  EXPECT_TRUE(schedule.entries.empty());
}

TEST(InputPlayoutSchedule, AnEventFarAheadHoldsUpEverythingBehindIt) {
  InputPlayoutSchedule schedule;
  schedule.enqueue(BufferedInput::mouse(1, 0), 1000, hostStart);
  // This event is due 60 s after the anchor. The event at 1001 behind it is due long before, yet
  // it leaves only together with this one.
  schedule.enqueue(BufferedInput::mouse(2, 0), 61'000, hostStart);
  schedule.enqueue(BufferedInput::mouse(3, 0), 1001, hostStart);

  EXPECT_EQ(schedule.dequeueDue(hostStart + delay + 59'999 * millisecond), Events{BufferedInput::mouse(1, 0)});
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay + 59'999 * millisecond), Events{});
  EXPECT_EQ(schedule.dequeueDue(hostStart + delay + 60'000 * millisecond),
            (Events{BufferedInput::mouse(2, 0), BufferedInput::mouse(3, 0)}));
}

TEST(InputPlayoutSchedule, TimesAtTheTopOfTheRangeSaturateInsteadOfWrapping) {
  constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
  InputPlayoutSchedule late;
  // Receipt time plus the delay would pass the maximum, so the anchor is held at the maximum
  // itself.
  late.enqueue(BufferedInput::mouse(1, 0), 1000, maximum - 1);
  EXPECT_EQ(late.anchorHostTimeNanoseconds, maximum);
  EXPECT_EQ(late.dequeueDue(maximum), Events{BufferedInput::mouse(1, 0)});

  InputPlayoutSchedule farPhone;
  farPhone.enqueue(BufferedInput::mouse(1, 0), maximum - 1, hostStart);
  farPhone.enqueue(BufferedInput::mouse(2, 0), maximum, hostStart);
  // The second event is 1 ms past the anchor set by the first, so both are due by 5 ms after the
  // anchor host time.
  EXPECT_EQ(farPhone.dequeueDue(hostStart + delay + 5 * millisecond),
            (Events{BufferedInput::mouse(1, 0), BufferedInput::mouse(2, 0)}));
}

}  // namespace
}  // namespace vemora
