// How often the headless host wakes while nothing happens, on the desktop that
// DISPLAY names: first with no phone, then with a phone that is paired,
// subscribed to the media state and the app catalog, and otherwise quiet. A
// wake-up is one context switch, voluntary or not, of any thread of the host's
// process (its children, the now-playing adapter and the image decoders, not
// counted). Reports the wake-ups a second of each ("idle_per_s",
// "subscribed_per_s") and prints the threads that woke. One run of some fifty
// seconds: scripts/test.sh runs it after the other benchmarks, and
// bench/idle-wakeups.sh measures the tray application at length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "HeadlessHost/HostAnnouncement.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
// Last: X11's macros break the headers above.
#include "DesktopBenchSupport.hpp"

namespace vemora::bench {
namespace {

using namespace std::chrono_literals;

// Beyond the icon threads' idle time, so that the decoders started ahead for a
// first list have ended, as they have on a host that waits for its phone.
constexpr auto kSettleAfterStart = 6s;
// The lock state's re-read interval, the longest poll of a host with no phone:
// the window holds one.
constexpr auto kMeasuredIdle = 30s;
// The phone's subscribe is answered with the states at once; what follows is rest.
constexpr auto kSettleAfterSubscribe = 2s;
// Ten of the app catalog's polls, twenty of the volume's.
constexpr auto kMeasuredSubscribed = 10s;

// The wake-ups a second of each thread of `pid` over `window`, by thread name;
// a thread that began meanwhile counts from 0, one that ended is left out.
std::map<std::string, double> wakeUpsPerSecond(pid_t pid, std::chrono::seconds window) {
  std::map<std::string, ContextSwitches> before = threadContextSwitches(pid);
  std::this_thread::sleep_for(window);
  std::map<std::string, double> rates;
  for (const auto& [name, after] : threadContextSwitches(pid)) {
    std::uint64_t earlier = before.contains(name) ? before.at(name).total : 0;
    if (after.total > earlier) {
      rates[name] = static_cast<double>(after.total - earlier) / static_cast<double>(window.count());
    }
  }
  return rates;
}

double sum(const std::map<std::string, double>& rates) {
  double total = 0;
  for (const auto& [name, rate] : rates) total += rate;
  return total;
}

void print(const char* condition, const std::map<std::string, double>& rates) {
  std::printf("%s: %.2f wake-ups/s;", condition, sum(rates));
  for (const auto& [name, rate] : rates) std::printf(" %s %.2f", name.c_str(), rate);
  std::printf("\n");
}

Vemora_V1_Envelope subscription() {
  Vemora_V1_Envelope request = test::phoneEnvelope(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST, 3);
  request.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
  request.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_APP_CATALOG);
  return request;
}

// A paired phone that has said hello and subscribed: once the host has sent both
// states. Throws with the host's error when the subscription is refused.
asio::awaitable<std::shared_ptr<test::TestPhone>> subscribedPhone(test::PairingCode code) {
  auto phone = co_await test::TestPhone::paired(code);
  co_await phone->hello();
  co_await phone->send(subscription());
  bool media = false;
  bool catalog = false;
  while (!media || !catalog) {
    Vemora_V1_Envelope envelope = co_await phone->next(10s);
    if (envelope.has_error()) throw std::runtime_error("subscription refused: " + envelope.error().message());
    media = media || envelope.has_media_state();
    catalog = catalog || envelope.has_app_catalog_state();
  }
  co_return phone;
}

void BM_HeadlessHostWakeUps(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  test::TemporaryDirectory folder;
  test::HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                                 {"--state-dir=" + (folder.path() / "state").string(), "--tcp-port=0", "--udp-port=0"},
                                 {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"});
  auto announced = test::waitForAnnouncement(host, 30s);
  if (!announced) {
    state.SkipWithError("the headless host did not start");
    return;
  }
  test::IoThreadPool pool{1};
  std::map<std::string, double> idle;
  std::map<std::string, double> subscribed;
  std::shared_ptr<test::TestPhone> phone;
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettleAfterStart);
    idle = wakeUpsPerSecond(host.pid(), kMeasuredIdle);
    try {
      phone = pool.run([code = announced->code] { return subscribedPhone(code); });
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    std::this_thread::sleep_for(kSettleAfterSubscribe);
    subscribed = wakeUpsPerSecond(host.pid(), kMeasuredSubscribed);
    state.SetIterationTime(static_cast<double>((kMeasuredIdle + kMeasuredSubscribed).count()));
  }
  host.signal(SIGTERM);
  host.waitForExit(10s);
  if (subscribed.empty()) return;
  print("no phone", idle);
  print("subscribed phone", subscribed);
  state.counters["idle_per_s"] = sum(idle);
  state.counters["subscribed_per_s"] = sum(subscribed);
}

BENCHMARK(BM_HeadlessHostWakeUps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vemora::bench
