// The injector's policy over a recording backend: which events it posts in which
// order, when a click continues a double click, which buttons count as held, and
// the lines it logs.
#include "InputInjector/InputInjector.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/IoThreadPool.hpp"
#include "support/RecordingEventBackend.hpp"

namespace vemora {
namespace {

using Strings = std::vector<std::string>;
using Request = std::function<asio::awaitable<void>(InputInjector&)>;

// Drives a real injector over a recording backend. The journal collects what was posted, the log
// sink keeps each line and its severity, and `now` is the clock the injector reads.
class InputInjectorTest : public ::testing::Test {
 protected:
  // Runs each request to its end, in order.
  void perform(const std::vector<Request>& requests) {
    for (const Request& request : requests) {
      // The lambda returns the request's awaitable, so the injector call starts inside the pool
      // rather than on the test thread.
      auto body = [&] { return request(injector); };
      pool.run(body);
    }
  }
  void perform(const Request& request) { perform(std::vector<Request>{request}); }

  // Everything posted and logged since the last call.
  Strings takePosted() { return std::exchange(journal->posted, {}); }
  Strings takeLines() { return std::exchange(lines, {}); }
  std::vector<LogSeverity> takeSeverities() { return std::exchange(severities, {}); }

  // Shared with the backend the factory builds, so the test both reads what was posted and steers
  // the backend: its cursor, its refused events, its double-click interval and a hook after each
  // post.
  std::shared_ptr<test::EventJournal> journal = std::make_shared<test::EventJournal>();
  // Written on the injector's queue.
  Strings lines;
  std::vector<LogSeverity> severities;
  // Cases push it forward by 100 so that one case's last click can never be continued by the next
  // case's first.
  double now = 100.0;
  // Before the injector: a request's last hop back to the pool may still be on the
  // injector's thread when the request has answered, and the injector's end joins
  // that thread.
  test::IoThreadPool pool{2};
  // Declared after the pool, so it is destroyed before the pool is.
  InputInjector injector{false,
                         [this](LogSeverity severity, const std::string& line) {
                           lines.push_back(line);
                           severities.push_back(severity);
                         },
                         test::RecordingEventBackend::factory(journal), [this] { return now; }};
};

// Each helper captures its arguments by value and returns a request that starts the call only when
// performed, so a case can list requests ahead of time.
Request click(MouseButton button, int count = 1) {
  return [=](InputInjector& injector) { return injector.MouseClick(button, count); };
}
Request down(MouseButton button) {
  return [=](InputInjector& injector) { return injector.MouseDown(button); };
}
Request up(MouseButton button) {
  return [=](InputInjector& injector) { return injector.MouseUp(button); };
}
Request move(std::int64_t dx, std::int64_t dy) {
  return [=](InputInjector& injector) { return injector.MoveMouseRelative(dx, dy); };
}

// The count the injector posts with each down and up continues only while a click comes within the
// journal's interval and within 4 points of the last one, and it stops rising at three.
TEST_F(InputInjectorTest, CountedClicksContinueWhenQuickAndCloseEnough) {
  struct Click {
    double at;
    Point where;
    int expectedState;
    MouseButton button = MouseButton::Left;
  };
  struct Case {
    std::string name;
    double interval;
    std::vector<Click> clicks;
  };
  // In the first case each step is 0.2 after the last, within 0.5, and the cursor stays 3 points
  // away, so the states run 1, 2, 3 and then stay at 3. In the straight-line case (103, 104) is 5
  // points from (100, 100), although neither axis moves more than 4.
  const std::vector<Case> cases = {
      {"quick clicks count to three and stay there",
       0.5,
       {{0, {100, 100}, 1}, {0.2, {103, 100}, 2}, {0.4, {103, 100}, 3}, {0.6, {103, 100}, 3}}},
      {"exactly 4.0 points away still counts", 0.5, {{0, {100, 100}, 1}, {0.1, {104, 100}, 2}}},
      {"4.01 points away starts again", 0.5, {{0, {100, 100}, 1}, {0.1, {104.01, 100}, 1}}},
      {"the distance is a straight line", 0.5, {{0, {100, 100}, 1}, {0.1, {103, 104}, 1}}},
      {"exactly the interval still counts", 0.25, {{0, {100, 100}, 1}, {0.25, {100, 100}, 2}}},
      {"beyond the interval starts again", 0.25, {{0, {100, 100}, 1}, {0.375, {100, 100}, 1}}},
      {"a clock running backwards starts again", 0.5, {{0, {100, 100}, 1}, {-0.1, {100, 100}, 1}}},
      {"another button starts at one",
       0.5,
       {{0, {100, 100}, 1}, {0.1, {100, 100}, 1, MouseButton::Right}, {0.2, {100, 100}, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The interval is read from the journal, so each case sets its own.
    journal->doubleClickInterval = c.interval;
    now += 100;  // far from the previous case
    double start = now;
    for (const Click& each : c.clicks) {
      // The clock is set from the case's start, not stepped, so an offset of -0.1 puts it behind
      // the previous click.
      now = start + each.at;
      journal->cursor = each.where;
      perform(click(each.button));
      std::string button = description(each.button);
      std::string state = std::to_string(each.expectedState);
      // Both halves of the click carry the same count.
      EXPECT_EQ(takePosted(),
                (Strings{"mouse(" + button + ",down," + state + ")", "mouse(" + button + ",up," + state + ")"}));
    }
  }
  // Successful clicks log nothing, in every case.
  EXPECT_TRUE(takeLines().empty());
}

// Only other mouse-button requests end the open click. Moves, scrolls, keys, text and media keys
// leave it to be continued.
TEST_F(InputInjectorTest, WhatComesBetweenTwoQuickClicksDecidesWhetherTheSecondContinues) {
  struct Case {
    std::string name;
    std::vector<Request> between;
    int secondState;
  };
  // In the move case the cursor goes 50 points out and comes back to 2 points from the first
  // click, so the second click still continues it.
  const std::vector<Case> cases = {
      {"a move, measured from the first click's spot", {move(50, 0), move(-48, 0)}, 2},
      {"scrolling, keys, text and media keys",
       {[](InputInjector& i) { return i.ScrollVertical(3); }, [](InputInjector& i) { return i.KeyDown(0, {}); },
        [](InputInjector& i) { return i.KeyUp(0, {}); }, [](InputInjector& i) { return i.TextInput(u"x"); },
        [](InputInjector& i) { return i.MediaKeyPress(MediaKey::PlayPause); }},
       2},
      {"a button down", {down(MouseButton::Right)}, 1},
      {"a button up", {up(MouseButton::Right)}, 1},
      {"a drag", {[](InputInjector& i) { return i.MouseDrag(MouseButton::Right, 0, 0); }}, 1},
      {"an explicit double click", {click(MouseButton::Right, 2)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now += 100;
    journal->cursor = Point{100, 100};
    perform(click(MouseButton::Left));
    perform(c.between);
    // The requests in between do not advance the clock, so the second click comes 0.1 after the
    // first.
    now += 0.1;
    // Throws away the first click and whatever was posted in between, leaving only the second
    // click to check.
    takePosted();
    perform(click(MouseButton::Left));
    std::string state = std::to_string(c.secondState);
    EXPECT_EQ(takePosted(), (Strings{"mouse(Left,down," + state + ")", "mouse(Left,up," + state + ")"}));
  }
}

// A click whose up was refused, or whose cursor position was unknown, leaves the next click
// starting again at 1.
TEST_F(InputInjectorTest, AFailedOrBlindClickLeavesNoClickToContinue) {
  journal->failing = {"mouse(Left,up,1)"};
  perform(click(MouseButton::Left));
  // Refused events do not show up in the posted list.
  EXPECT_EQ(takePosted(), Strings{"mouse(Left,down,1)"});
  // The failure line names the request and its count, not the event that was refused.
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: mouse-click:Leftx1"});
  journal->failing.clear();
  perform(click(MouseButton::Left));
  EXPECT_EQ(takePosted(), (Strings{"mouse(Left,down,1)", "mouse(Left,up,1)"}));

  // Without a cursor position the click is posted but not remembered.
  journal->cursor.reset();
  perform(click(MouseButton::Left));
  journal->cursor = Point{100, 100};
  takePosted();
  // The click before the cursor came back was posted but not remembered, so this one starts again
  // at 1.
  perform(click(MouseButton::Left));
  EXPECT_EQ(takePosted(), (Strings{"mouse(Left,down,1)", "mouse(Left,up,1)"}));
}

TEST_F(InputInjectorTest, ExplicitMultiClicksPostEveryClickAndCountsBelowTwoAreCounted) {
  // An explicit count of 4 posts four down and up pairs, with the state rising to 3 and staying
  // there, as counted clicks do.
  perform(click(MouseButton::Middle, 4));
  EXPECT_EQ(takePosted(),
            (Strings{"mouse(Middle,down,1)", "mouse(Middle,up,1)", "mouse(Middle,down,2)", "mouse(Middle,up,2)",
                     "mouse(Middle,down,3)", "mouse(Middle,up,3)", "mouse(Middle,down,3)", "mouse(Middle,up,3)"}));
  // Counts of 0 and below are counted single clicks: the second continues the first.
  perform({click(MouseButton::Back, 0), click(MouseButton::Back, -5)});
  EXPECT_EQ(takePosted(),
            (Strings{"mouse(Back,down,1)", "mouse(Back,up,1)", "mouse(Back,down,2)", "mouse(Back,up,2)"}));

  journal->failing = {"mouse(Right,down,2)"};
  // The second down is refused: only the first pair is posted, the sequence stops there, and one
  // line names the request with the count of 3 it was asked for.
  perform(click(MouseButton::Right, 3));
  EXPECT_EQ(takePosted(), (Strings{"mouse(Right,down,1)", "mouse(Right,up,1)"}));
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: mouse-click:Rightx3"});
}

TEST_F(InputInjectorTest, AMoveDragsTheFirstHeldButton) {
  // With Right and Left both held a move drags Left. Once Left is up it drags Right again, and
  // with nothing held it is a plain move.
  perform({move(1, 1), down(MouseButton::Right), move(2, 2), down(MouseButton::Left), move(3, 3), up(MouseButton::Left),
           move(4, 4), up(MouseButton::Right), move(5, 5)});
  EXPECT_EQ(takePosted(),
            (Strings{"move(1,1)", "mouse(Right,down,1)", "move(2,2,Right)", "mouse(Left,down,1)", "move(3,3,Left)",
                     "mouse(Left,up,1)", "move(4,4,Right)", "mouse(Right,up,1)", "move(5,5)"}));
}

// Whether a button is held follows the outcome of its events: a refused down holds nothing, a
// refused up keeps holding, and clicks, drags and releases let go whatever happens.
TEST_F(InputInjectorTest, HeldButtonsFollowWhatReallyHappened) {
  struct Case {
    std::string name;
    std::set<std::string> failing;
    std::vector<Request> requests;
    std::string moveAfterwards;
  };
  const std::vector<Case> cases = {
      {"a failed down never holds", {"mouse(Left,down,1)"}, {down(MouseButton::Left)}, "move(1,0)"},
      {"a failed up still holds",
       {"mouse(Left,up,1)"},
       {down(MouseButton::Left), up(MouseButton::Left)},
       "move(1,0,Left)"},
      {"a click lets go whatever its outcome",
       {"mouse(Left,up,1)"},
       {down(MouseButton::Left), click(MouseButton::Left)},
       "move(1,0)"},
      {"a drag lets go whatever its outcome",
       {"drag(Left,1,1)"},
       {down(MouseButton::Left), [](InputInjector& i) { return i.MouseDrag(MouseButton::Left, 1, 1); }},
       "move(1,0)"},
      {"releasing held input lets go of everything",
       {},
       {down(MouseButton::Left), down(MouseButton::Right), [](InputInjector& i) { return i.ReleaseHeldInput(); }},
       "move(1,0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing held, so a button one case leaves held cannot turn the next
    // case's move into a drag.
    perform([](InputInjector& i) { return i.ReleaseHeldInput(); });
    journal->failing = c.failing;
    perform(c.requests);
    journal->failing.clear();
    takePosted();
    // The move afterwards shows which button, if any, the injector still believes is held.
    perform(move(1, 0));
    EXPECT_EQ(takePosted(), Strings{c.moveAfterwards});
  }
}

// Amounts beyond 32 bits clamp: 3,000,000,000 becomes 2147483647 and -3,000,000,000 becomes
// -2147483648, while -7 passes unchanged. Vertical is the first field of scroll and horizontal the
// second.
TEST_F(InputInjectorTest, ScrollingSaturatesToThirtyTwoBits) {
  perform({[](InputInjector& i) { return i.ScrollVertical(3'000'000'000); },
           [](InputInjector& i) { return i.ScrollHorizontal(-3'000'000'000); },
           [](InputInjector& i) { return i.ScrollVertical(-7); }});
  EXPECT_EQ(takePosted(), (Strings{"scroll(2147483647,0)", "scroll(0,-2147483648)", "scroll(-7,0)"}));
}

TEST_F(InputInjectorTest, ModifiersGoDownBeforeTheKeyAndUpAfterItInReverse) {
  perform({[](InputInjector& i) {
             return i.KeyDown(0, {KeyModifiers::Shift, KeyModifiers::Meta});
           },
           [](InputInjector& i) {
             return i.KeyUp(0, {KeyModifiers::Shift, KeyModifiers::Meta});
           }});
  // Modifiers go down before the key and come up after it in the reverse order.
  EXPECT_EQ(takePosted(),
            (Strings{"key(56,down)", "key(55,down)", "key(0,down)", "key(0,up)", "key(55,up)", "key(56,up)"}));

  // All four, whatever order the set was built in; bits beyond them are ignored.
  KeyModifiers all = KeyModifiers::Meta | KeyModifiers::Alt | KeyModifiers::Control | KeyModifiers::Shift;
  // KeyModifiers(64) is a bit outside the four named ones and adds no event.
  perform([=](InputInjector& i) { return i.KeyDown(36, all | KeyModifiers(64)); });
  // The order of the modifiers is fixed by the injector, not by the order the set was built in.
  EXPECT_EQ(takePosted(), (Strings{"key(56,down)", "key(59,down)", "key(58,down)", "key(55,down)", "key(36,down)"}));

  // The first failure stops the sequence; keys already down stay down.
  journal->failing = {"key(59,down)"};
  perform([=](InputInjector& i) { return i.KeyDown(36, all); });
  // Only the first modifier is posted: the second is refused and the key itself is never tried.
  EXPECT_EQ(takePosted(), Strings{"key(56,down)"});
  EXPECT_EQ(takeLines(), (Strings{"CGEvent injection failed: key-down:36"}));
}

TEST_F(InputInjectorTest, TextGoesOneUtf16UnitAtATime) {
  // Empty text posts nothing and logs nothing.
  perform([](InputInjector& i) { return i.TextInput(u""); });
  // The emoji lies outside the basic plane, so it goes as its two surrogate units, each with a
  // down and an up.
  perform([](InputInjector& i) { return i.TextInput(u"a\U0001F600"); });
  EXPECT_EQ(takePosted(), (Strings{"text(0061,down)", "text(0061,up)", "text(D83D,down)", "text(D83D,up)",
                                   "text(DE00,down)", "text(DE00,up)"}));
  journal->failing = {"text(0062,up)"};
  perform([](InputInjector& i) { return i.TextInput(u"abc"); });
  // The second unit's up is refused, so posting stops after its down and the third character is
  // never tried.
  EXPECT_EQ(takePosted(), (Strings{"text(0061,down)", "text(0061,up)", "text(0062,down)"}));
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: text-input"});
}

// The backend hears where each run of text ends, also one cut short by a failed
// event, so that it can wait for the desktop once per run; a run the desktop
// did not take ends the text with the failure line.
TEST_F(InputInjectorTest, EachRunOfTextEndsAtTheBackend) {
  // 20 units make 40 events. The first run of 16 units ends after 32 events and the second ends at
  // 40, and textRunEnds records those counts.
  perform([](InputInjector& i) { return i.TextInput(u"0123456789ABCDEFGHIJ"); });
  EXPECT_EQ(takePosted().size(), 40u);
  EXPECT_EQ(std::exchange(journal->textRunEnds, {}), (std::vector<std::size_t>{32, 40}));

  journal->failing = {"text(0031,up)"};
  perform([](InputInjector& i) { return i.TextInput(u"0123"); });
  // The failure comes at the second unit's up: three events are posted, and the run cut short
  // still ends at the backend at 3.
  EXPECT_EQ(takePosted().size(), 3u);
  EXPECT_EQ(std::exchange(journal->textRunEnds, {}), std::vector<std::size_t>{3});
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: text-input"});

  // The backend refuses the first run's end, so the text stops after 32 events with the same
  // failure line.
  journal->failing = {"textRunEnd"};
  perform([](InputInjector& i) { return i.TextInput(u"0123456789ABCDEFGHIJ"); });
  EXPECT_EQ(takePosted().size(), 32u);
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: text-input"});
}

// A text whose phone has gone stops at the end of a run of 16 characters, never
// inside a character; what was typed stays typed.
TEST_F(InputInjectorTest, ACancelledTextStopsAtTheEndOfARun) {
  const struct {
    const char* name;
    std::u16string text;
    // The event after which the task is cancelled; none: cancelled before the text.
    std::string cancelAfter;
    std::size_t typedUnits;
  } cases[] = {
      {"during the second run", u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "text(0048,up)", 32},
      {"during the last run", u"0123456789ABCDEFGHIJ", "text(0048,up)", 20},
      {"a surrogate pair counts once and is not split", u"abcdefghijklmno😀z", "text(0061,down)", 17},
      {"before the text", u"abc", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskHandle task;
    // A task cancelled before the request begins posts nothing.
    if (c.cancelAfter.empty()) task.cancel();
    // The hook runs after each post, so the cancel lands in the middle of the text.
    journal->afterPost = [&](const std::string& event) {
      if (event == c.cancelAfter) task.cancel();
    };
    perform([&](InputInjector& i) { return i.TextInput(c.text, task); });
    Strings posted = takePosted();
    EXPECT_EQ(posted.size(), 2 * c.typedUnits);
    // Guarded so that a wrong count is reported once, not compared again against the wrong unit.
    if (c.typedUnits > 0 && posted.size() == 2 * c.typedUnits) {
      char last[16];
      std::snprintf(last, sizeof last, "text(%04X,up)", static_cast<unsigned>(c.text[c.typedUnits - 1]));
      EXPECT_EQ(posted.back(), last);
    }
  }
  EXPECT_TRUE(takeLines().empty());
}

// An injector going away does not wait for the rest of a long text either.
TEST(InputInjectorTeardown, ATextStopsAtTheEndOfARunWhenTheInjectorGoes) {
  auto journal = std::make_shared<test::EventJournal>();
  std::promise<void> typing;
  std::atomic<bool> destroying = false;
  std::atomic<std::size_t> posted = 0;
  // After the 40th event, partway through the second run, the hook holds the typing thread until
  // destruction has begun, waiting at most about 5 seconds. It then sleeps a while more, so the
  // destructor is already waiting as the run goes on.
  journal->afterPost = [&](const std::string&) {
    if (++posted != 40) return;
    typing.set_value();
    for (int i = 0; i < 500 && !destroying; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Time for the destructor to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  // No log sink and no clock are given here.
  auto injector = std::make_unique<InputInjector>(false, nullptr, test::RecordingEventBackend::factory(journal));
  test::IoThreadPool pool{1};
  auto typed = asio::co_spawn(pool.executor(), injector->TextInput(std::u16string(3000, u'x')), asio::use_future);
  typing.get_future().wait();
  destroying = true;
  // Destroyed while the hook is holding the typing thread. The text must end at a run boundary
  // rather than type all 3000 units.
  injector.reset();
  typed.get();
  // A whole number of runs was typed, and far fewer than the 6000 events the full text would take.
  EXPECT_EQ(posted % (2 * InputInjector::kTextRunLength), 0u);
  EXPECT_LT(posted, 2 * 3000u);
}

TEST_F(InputInjectorTest, MediaKeysPressAndReleaseButStopIsNotPosted) {
  // Stop is never posted; it logs its own line instead of an event.
  perform({[](InputInjector& i) { return i.MediaKeyPress(MediaKey::VolumeUp); },
           [](InputInjector& i) { return i.MediaKeyPress(MediaKey::Stop); }});
  EXPECT_EQ(takePosted(), (Strings{"media(VolumeUp,down)", "media(VolumeUp,up)"}));
  EXPECT_EQ(takeLines(), Strings{"media-key:Stop is not supported on macOS NX media keys"});

  journal->failing = {"media(PlayPause,up)"};
  perform([](InputInjector& i) { return i.MediaKeyPress(MediaKey::PlayPause); });
  // The up is refused after the down was posted, so only the down is listed, and the failure line
  // names the media key.
  EXPECT_EQ(takePosted(), Strings{"media(PlayPause,down)"});
  EXPECT_EQ(takeLines(), Strings{"CGEvent injection failed: media-key:PlayPause"});
}

// Each request's dry-run line with its count of inputs, and its failure line when
// its first event is refused; the log tells the one (info) from the other (error),
// and a request that cannot be posted at all (a warning).
TEST_F(InputInjectorTest, DryRunLinesCountInputsAndFailureLinesNameTheRequest) {
  struct Case {
    Request request;
    std::string dryRunLine;
    std::string refused;
    std::string failureLine;
    LogSeverity failureSeverity = LogSeverity::error;
  };
  // Input counts follow what would be posted: a click of 2 counts 4, a count of 0 is named x1 and
  // counts 2, a key-down with two modifiers counts 3, and 'a' plus the emoji counts three units,
  // so 6.
  const std::vector<Case> cases = {
      {move(3, 4), "[dry-run] move (1 inputs)", "move(3,4)", "CGEvent injection failed: move"},
      {[](InputInjector& i) { return i.ScrollVertical(5); }, "[dry-run] scroll-vertical (1 inputs)", "scroll(5,0)",
       "CGEvent injection failed: scroll-vertical"},
      {[](InputInjector& i) { return i.ScrollHorizontal(5); }, "[dry-run] scroll-horizontal (1 inputs)", "scroll(0,5)",
       "CGEvent injection failed: scroll-horizontal"},
      {down(MouseButton::Forward), "[dry-run] mouse-down:Forward (1 inputs)", "mouse(Forward,down,1)",
       "CGEvent injection failed: mouse-down:Forward"},
      {up(MouseButton::Back), "[dry-run] mouse-up:Back (1 inputs)", "mouse(Back,up,1)",
       "CGEvent injection failed: mouse-up:Back"},
      {click(MouseButton::Left, 2), "[dry-run] mouse-click:Leftx2 (4 inputs)", "mouse(Left,down,1)",
       "CGEvent injection failed: mouse-click:Leftx2"},
      {click(MouseButton::Right, 0), "[dry-run] mouse-click:Rightx1 (2 inputs)", "mouse(Right,down,1)",
       "CGEvent injection failed: mouse-click:Rightx1"},
      {[](InputInjector& i) { return i.MouseDrag(MouseButton::Middle, 1, 2); },
       "[dry-run] mouse-drag:Middle (3 inputs)", "drag(Middle,1,2)", "CGEvent injection failed: mouse-drag:Middle"},
      {[](InputInjector& i) {
         return i.KeyDown(36, {KeyModifiers::Control, KeyModifiers::Alt});
       },
       "[dry-run] key-down:36 (3 inputs)", "key(59,down)", "CGEvent injection failed: key-down:36"},
      {[](InputInjector& i) { return i.KeyUp(0, {}); }, "[dry-run] key-up:0 (1 inputs)", "key(0,up)",
       "CGEvent injection failed: key-up:0"},
      {[](InputInjector& i) { return i.TextInput(u"a\U0001F600"); }, "[dry-run] text-input (6 inputs)",
       "text(0061,down)", "CGEvent injection failed: text-input"},
      {[](InputInjector& i) { return i.MediaKeyPress(MediaKey::Stop); }, "[dry-run] media-key:Stop (2 inputs)", "",
       "media-key:Stop is not supported on macOS NX media keys", LogSeverity::warning},
      {[](InputInjector& i) { return i.MediaKeyPress(MediaKey::VolumeMute); },
       "[dry-run] media-key:VolumeMute (2 inputs)", "media(VolumeMute,down)",
       "CGEvent injection failed: media-key:VolumeMute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dryRunLine);
    injector.DryRun = true;
    perform(c.request);
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(takeLines(), Strings{c.dryRunLine});
    EXPECT_EQ(takeSeverities(), std::vector{LogSeverity::info});

    injector.DryRun = false;
    now += 100;  // no double click with the dry run's click
    // Refusing the request's first event leaves nothing posted and exactly one failure line. Stop
    // refuses nothing and gives its warning instead.
    journal->failing = {c.refused};
    perform(c.request);
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(takeLines(), Strings{c.failureLine});
    EXPECT_EQ(takeSeverities(), std::vector{c.failureSeverity});
    journal->failing.clear();
    // Lets go of anything the case left held, so that a held button cannot turn a later case's
    // move into a drag.
    perform([](InputInjector& i) { return i.ReleaseHeldInput(); });
    takePosted();
  }
  injector.DryRun = true;
  // Empty text in a dry run logs no line.
  perform([](InputInjector& i) { return i.TextInput(u""); });
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(InputInjectorTest, ADryRunStillKeepsHeldButtonsAndClicks) {
  injector.DryRun = true;
  // The clock never moves here, so the two dry-run Right clicks count toward the real one that
  // follows.
  perform({down(MouseButton::Left), move(1, 1), click(MouseButton::Right), click(MouseButton::Right)});
  EXPECT_EQ(takeLines(),
            (Strings{"[dry-run] mouse-down:Left (1 inputs)", "[dry-run] move (1 inputs)",
                     "[dry-run] mouse-click:Rightx1 (2 inputs)", "[dry-run] mouse-click:Rightx1 (2 inputs)"}));
  injector.DryRun = false;
  perform({move(1, 1), click(MouseButton::Right)});
  // Left is still held from the dry run, so the real move drags Left. That move shifts the cursor
  // about 1.4 points, within 4, so the Right click continues the dry-run clicks at 3.
  EXPECT_EQ(takePosted(), (Strings{"move(1,1,Left)", "mouse(Right,down,3)", "mouse(Right,up,3)"}));
}

// Requests from many tasks at once run one at a time on the injector's own thread.
TEST_F(InputInjectorTest, ConcurrentRequestsAreSerialised) {
  std::vector<std::future<void>> done;
  for (int task = 0; task < 4; ++task) {
    // Each of four coroutines sends 50 moves of one point to the right.
    auto moves = [this]() -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) co_await injector.MoveMouseRelative(1, 0);
    };
    done.push_back(asio::co_spawn(pool.executor(), moves, asio::use_future));
  }
  for (auto& each : done) each.get();
  EXPECT_EQ(takePosted().size(), 200u);
  // All 200 moves arrive, and the cursor ends 200 points to the right, at 300.
  EXPECT_EQ(journal->cursor, (Point{300, 100}));
}

// An exception thrown by the backend factory comes out of the injector's constructor.
TEST(InputInjector, ConstructionPassesOnTheBackendsFailure) {
  auto failing = [](asio::any_io_executor) -> std::unique_ptr<EventBackend> {
    throw std::runtime_error("No X display is available.");
  };
  EXPECT_THROW(InputInjector(false, {}, failing), std::runtime_error);
}

}  // namespace
}  // namespace vemora
