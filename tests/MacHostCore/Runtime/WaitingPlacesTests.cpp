#include "MacHostCore/Runtime/WaitingPlaces.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/FakeChannel.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Places taken by channels heard `age` ago, each from its source.
struct Places {
  void add(std::uint64_t ticket, const std::string& source, Clock::duration age) {
    channels[ticket] = std::make_shared<test::FakeChannel>();
    channels[ticket]->heardAt(Clock::now() - age);
    places.add(ticket, source, *channels[ticket]);
  }
  std::map<std::uint64_t, std::shared_ptr<test::FakeChannel>> channels;
  WaitingPlaces places;
};

// The stalest of the sources holding the most goes: one that has sent since it
// was last looked at is as fresh as it is now, the spared one never goes and its
// source still counts it, and with every source holding as many, the stalest of
// all goes.
TEST(WaitingPlaces, TheStalestOfTheSourcesHoldingTheMostIsFoundAsItIsNow) {
  Places p;
  p.add(1, "phone", 1s);
  p.add(2, "flood", 300ms);
  p.add(3, "flood", 200ms);
  p.add(4, "flood", 100ms);
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), 2u);

  p.channels[2]->heardAt(Clock::now());
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), 3u);
  EXPECT_EQ(p.places.stalestOfTheBusiest(3), 4u);
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), 3u) << "the spared one was put back";

  p.places.remove(3);
  p.places.remove(4);
  p.add(5, "another", 500ms);
  EXPECT_EQ(p.places.size(), 3u);
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), 1u) << "each holds one";

  p.places.remove(2);
  p.places.remove(5);
  EXPECT_EQ(p.places.stalestOfTheBusiest(1), std::nullopt) << "only the spared one is left";
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), 1u);
  p.places.clear();
  EXPECT_EQ(p.places.stalestOfTheBusiest(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vemora
