/*
 * Checks LocalNetworkProbe against a table of browser-state timelines on virtual time. Each case
 * starts the probe, moves the queue's clock to each listed time before handing over that state,
 * then runs the clock far ahead so every pending wait fires. Outcomes are stamped with the queue's
 * time, so both the verdict and its moment are compared. Each case expects exactly one outcome,
 * one browser stop and a resumed probe.
 */
#include "HostMenuApp/Services/LocalNetworkProbe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace vemora {
namespace {

using std::chrono::milliseconds;
using State = LocalNetworkProbe::BrowserState;

// A probe queue on virtual time: delayed work runs, in deadline order (then in
// the order it was handed over), when the test moves the clock past it.
class ManualProbeQueue : public ProbeQueue {
 public:
  // Deadlines are cut to whole milliseconds; the multimap keeps equal deadlines in insertion
  // order, which gives the hand-over ordering.
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override {
    pending_.emplace(now_ + std::chrono::duration_cast<milliseconds>(delay), std::move(work));
  }

  void advanceTo(milliseconds time) {
    // Sets the clock to each due deadline before running its work, so outcomes given from it see
    // that time; work scheduled meanwhile that is also due runs in the same loop.
    while (!pending_.empty() && pending_.begin()->first <= time) {
      auto next = pending_.extract(pending_.begin());
      now_ = next.key();
      next.mapped()();
    }
    // The clock ends at `time` even when nothing was due, so later after() calls count from there.
    now_ = time;
  }

  milliseconds now() const { return now_; }

 private:
  milliseconds now_{0};
  std::multimap<milliseconds, std::function<void()>> pending_;
};

struct Outcome {
  bool works;
  milliseconds at;
  bool operator==(const Outcome&) const = default;
};

struct Case {
  const char* name;
  std::vector<std::pair<milliseconds, State>> events;
  Outcome expected;
};

TEST(LocalNetworkProbeTest, TheFirstOutcomeOnTheProbesQueueIsTheOnlyOne) {
  // A ready state gives success one second later unless a failure or the 5000 ms time-out comes
  // first: ready at 3900 gives true at 4900, but ready at 4500 would settle at 5500, so the
  // time-out reports false at 5000.
  const std::vector<Case> cases = {
      {"ready soon, then nothing: works once it has run for a second",
       {{milliseconds(300), State::ready}},
       {true, milliseconds(1300)}},
      {"ready at once", {{milliseconds(0), State::ready}}, {true, milliseconds(1000)}},
      {"ready just in time", {{milliseconds(3900), State::ready}}, {true, milliseconds(4900)}},
      {"ready too late: the time-out wins", {{milliseconds(4500), State::ready}}, {false, milliseconds(5000)}},
      {"ready, then failed within the second: the failure wins",
       {{milliseconds(200), State::ready}, {milliseconds(800), State::failed}},
       {false, milliseconds(800)}},
      {"failed at once (no daemon)", {{milliseconds(0), State::failed}}, {false, milliseconds(0)}},
      {"failed after working: too late to change the outcome",
       {{milliseconds(100), State::ready}, {milliseconds(1500), State::failed}},
       {true, milliseconds(1100)}},
      {"ready twice: the first second counts",
       {{milliseconds(100), State::ready}, {milliseconds(600), State::ready}},
       {true, milliseconds(1100)}},
      {"failed twice",
       {{milliseconds(50), State::failed}, {milliseconds(60), State::failed}},
       {false, milliseconds(50)}},
      {"never ready", {}, {false, milliseconds(5000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualProbeQueue queue;
    std::vector<Outcome> outcomes;
    int browserStops = 0;
    LocalNetworkProbe probe(
        queue,
        [&](bool works) {
          outcomes.push_back({works, queue.now()});
        },
        [&] { ++browserStops; });
    probe.start();
    for (const auto& [time, state] : c.events) {
      // Advancing first lets due work fire before the state, which is why a failure at 1500 comes
      // after the success already given at 1100.
      queue.advanceTo(time);
      probe.handleBrowserState(state);
    }
    // 20 s lies past every deadline in the table.
    queue.advanceTo(milliseconds(20'000));
    EXPECT_EQ(outcomes, std::vector<Outcome>{c.expected});
    EXPECT_EQ(browserStops, 1);
    EXPECT_TRUE(probe.didResume());
  }
}

}  // namespace
}  // namespace vemora
