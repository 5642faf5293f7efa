// What a stranger's arrival costs the host's core thread while a flood fills
// every waiting place: the arrival takes a place, and the one to give it up is
// found. The flood comes from 250 addresses and each of its strangers has sent
// a whole ClientHello that waits for its turn, so none of them is silent. The
// host's memory budget caps it at 659 strangers, 627 of them waiting (fewer
// under a low open-file limit); the larger counts show how the cost grows with
// the places. A flood arrives thousands of times a second.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "MacHostCore/Runtime/PendingHandshakes.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"
#include "support/FakeChannel.hpp"

namespace vemora::bench {
namespace {

void BM_StrangerArrivalBeyondTheWaitingPlaces(benchmark::State& state) {
  const auto places = static_cast<std::size_t>(state.range(0));
  asio::io_context io(1);
  auto pending = PendingHandshakes::make(io.get_executor(), std::chrono::hours(1), {places, 146, 16});
  auto limit = StrangerLimit::make(places + 1);
  std::vector<std::string> sources;
  for (int address = 0; address < 250; ++address) sources.push_back("127.1.0." + std::to_string(address));
  std::size_t arrivals = 0;
  auto arrive = [&] {
    auto channel = std::make_shared<test::FakeChannel>();
    channel->heardAt(std::chrono::steady_clock::now());
    auto slot = std::make_shared<StrangerLimit::Slot>(limit);
    slot->setSource(sources[arrivals++ % sources.size()]);
    pending->add(std::move(channel), std::move(slot));
    // The timer started and the one of the stranger that gave up its place.
    io.poll();
  };
  for (std::size_t filled = 0; filled < places; ++filled) arrive();
  for (auto _ : state) arrive();
  state.SetItemsProcessed(state.iterations());
  pending->closeAll();
  io.poll();
}
BENCHMARK(BM_StrangerArrivalBeyondTheWaitingPlaces)
    ->Arg(128)
    ->Arg(627)
    ->Arg(2048)
    ->Arg(16384)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vemora::bench
