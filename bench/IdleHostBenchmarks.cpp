// How often the headless host wakes while nothing happens, on the desktop that
// DISPLAY names: first with no phone, then with a phone that is paired,
// subscribed to the media state and the app catalog, and otherwise quiet; and
// the same once a phone has sent browser commands (two new tabs, the first
// starting the default browser) and gone, with the browser closed again. A
// wake-up is one context switch, voluntary or not, of any thread of the host's
// process (its children, the now-playing adapter, the image decoders and the
// browser, not counted). Reports the wake-ups a second of each ("idle_per_s",
// "subscribed_per_s") and prints the threads that woke. Two runs of a minute
// or so: scripts/test.sh runs them after the other benchmarks, and
// bench/idle-wakeups.sh measures the tray application at length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessHost/HostAnnouncement.hpp"
#include "MacHostPlatform/Browser/linux/BrowserTestDesktop.hpp"
#include "support/IoThreadPool.hpp"
#include "support/NetworkNamespace.hpp"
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

// Once the host has sent both states to a phone that has said hello. Throws with
// the host's error when the subscription is refused.
asio::awaitable<void> subscribe(std::shared_ptr<test::TestPhone> phone) {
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
}

asio::awaitable<std::shared_ptr<test::TestPhone>> subscribedPhone(test::PairingCode code) {
  auto phone = co_await test::TestPhone::paired(code);
  co_await subscribe(phone);
  co_return phone;
}

// A phone paired before, back with its session token.
asio::awaitable<std::shared_ptr<test::TestPhone>> resumedSubscribedPhone(test::PairingCode code, Bytes token) {
  auto phone = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
  Vemora_V1_SessionResumeResult resumed = co_await phone->resume(token, code.hostID);
  if (!resumed.success()) throw std::runtime_error("resume refused: " + resumed.error_message());
  co_await subscribe(phone);
  co_return phone;
}

asio::awaitable<std::shared_ptr<test::TestPhone>> phoneSaidHello(test::PairingCode code) {
  auto phone = co_await test::TestPhone::paired(code);
  co_await phone->hello();
  co_return phone;
}

// The host's answer to one browser command, whichever it is.
asio::awaitable<void> browserCommand(std::shared_ptr<test::TestPhone> phone, v1::BrowserAction action,
                                     std::uint64_t requestID) {
  Vemora_V1_Envelope request = test::phoneEnvelope(v1::MESSAGE_TYPE_BROWSER_COMMAND, requestID, kAckRequestedFlag);
  request.mutable_browser_command()->set_action(action);
  co_await phone->send(request);
  while ((co_await phone->next(30s)).request_id() != requestID) {
  }
}

// The headless host on free ports, with a state folder of its own.
struct MeasuredHost {
  test::TemporaryDirectory folder;
  test::HeadlessHostProcess process{
      VEMORA_HEADLESS_HOST_PATH,
      {"--state-dir=" + (folder.path() / "state").string(), "--tcp-port=0", "--udp-port=0"},
      {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"}};
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(process, 30s);

  bool started(benchmark::State& state) const {
    if (!announced) state.SkipWithError("the headless host did not start");
    return announced.has_value();
  }

  ~MeasuredHost() {
    process.signal(SIGTERM);
    process.waitForExit(10s);
  }
};

// The wake-ups a second of `host` with no phone, then with the phone that
// `subscribedPhone` brings, each printed with `after` added to its condition.
// Skips the benchmark when the phone is refused.
void measureAtRest(benchmark::State& state, MeasuredHost& host,
                   const std::function<std::shared_ptr<test::TestPhone>()>& subscribedPhone, const std::string& after) {
  const std::map<std::string, double> idle = wakeUpsPerSecond(host.process.pid(), kMeasuredIdle);
  std::shared_ptr<test::TestPhone> phone;
  try {
    phone = subscribedPhone();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::this_thread::sleep_for(kSettleAfterSubscribe);
  const std::map<std::string, double> subscribed = wakeUpsPerSecond(host.process.pid(), kMeasuredSubscribed);
  state.SetIterationTime(static_cast<double>((kMeasuredIdle + kMeasuredSubscribed).count()));
  print(("no phone" + after).c_str(), idle);
  print(("subscribed phone" + after).c_str(), subscribed);
  state.counters["idle_per_s"] = sum(idle);
  state.counters["subscribed_per_s"] = sum(subscribed);
}

void BM_HeadlessHostWakeUps(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  MeasuredHost host;
  if (!host.started(state)) return;
  test::IoThreadPool pool{1};
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettleAfterStart);
    measureAtRest(
        state, host, [&] { return pool.run([code = host.announced->code] { return subscribedPhone(code); }); }, "");
  }
}

BENCHMARK(BM_HeadlessHostWakeUps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The default browser: Chromium in a network namespace of its own, with a
// throw-away profile, as the browser tests start it. GLib in the host reads the
// folders this sets, so it comes before the host.
test::browser::TestBrowserFolders& browserFolders() {
  auto& folders = test::browser::TestBrowserFolders::shared();
  folders.setDefaultBrowser("chromium.desktop");
  return folders;
}

bool chromiumShowsAWindow() {
  return test::runCommand("xdotool search --onlyvisible --class chromium >/dev/null 2>&1").exitStatus == 0;
}

// The same, after a phone has sent two new tabs, the first starting the
// default browser and the second reaching it over AT-SPI, and has gone, with the
// browser closed again.
void BM_HeadlessHostWakeUpsAfterBrowserCommands(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  if (!std::filesystem::exists("/usr/bin/chromium")) {
    state.SkipWithError("needs Chromium (/usr/bin/chromium)");
    return;
  }
  if (auto missing = test::missingNetworkNamespace()) {
    state.SkipWithError(("the browser " + *missing).c_str());
    return;
  }
  test::browser::TestBrowserFolders& folders = browserFolders();
  MeasuredHost host;
  if (!host.started(state)) return;
  test::IoThreadPool pool{1};
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettleAfterStart);
    const auto atspiWakeUps = [&] { return threadContextSwitches(host.process.pid())["vemora-atspi"].total; };
    const std::uint64_t atspiBefore = atspiWakeUps();
    Bytes token;
    try {
      auto phone = pool.run([code = host.announced->code] { return phoneSaidHello(code); });
      pool.run([&] { return browserCommand(phone, v1::BROWSER_ACTION_NEW_TAB, 3); }, 60s);
      if (!test::eventually(chromiumShowsAWindow, 60s)) throw std::runtime_error("Chromium did not show a window");
      pool.run([&] { return browserCommand(phone, v1::BROWSER_ACTION_NEW_TAB, 4); }, 60s);
      pool.run([&] { return phone->vanish(); });
      token = phone->sessionToken;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
    test::browser::TestProcess::killProcessesMentioning(folders.chromiumProfile().string());
    if (state.error_occurred()) break;
    if (atspiWakeUps() == atspiBefore) {
      state.SkipWithError("the browser commands did not reach AT-SPI");
      break;
    }
    std::this_thread::sleep_for(kSettleAfterStart);
    measureAtRest(
        state, host,
        [&] { return pool.run([&, code = host.announced->code] { return resumedSubscribedPhone(code, token); }); },
        ", after browser commands");
  }
}

BENCHMARK(BM_HeadlessHostWakeUpsAfterBrowserCommands)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vemora::bench
