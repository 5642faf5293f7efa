// A pointer datagram until the X pointer has moved: the host's whole road (the
// headless host as a process of its own, a paired phone's sealed mouse moves,
// smoothing off as by default, the injector's queue and XTest) beside its floor in
// the same run, a plain receiver in this process that moves the pointer with XTest
// for each datagram. Moves go one at a time: a window covering the screen takes
// each move's motion event, and the time from sending the datagram to that event
// is the move's latency. Each benchmark reports the median latency ("p50_us") and
// the context switches per move ("switches_per_move", "voluntary_per_move" of them
// voluntary, "<thread name>_per_move" of each thread) of every thread of the
// receiving process (the host's children not counted; for the floor, its one
// thread). Needs the X display that DISPLAY names:
// bench/desktop-benchmarks.sh runs them on a test desktop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessHost/HostAnnouncement.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
// Last: X11's macros break the headers above.
#include <X11/extensions/XTest.h>
#include <poll.h>

#include "DesktopBenchSupport.hpp"

namespace vemora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMovesPerRun = 500;

// A loopback UDP socket; bound to a free port when asked.
class UdpSocket {
 public:
  explicit UdpSocket(bool bound = false) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (!bound) return;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("bind failed");
    }
    port_ = ntohs(address.sin_port);
  }
  ~UdpSocket() { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  void send(const void* data, std::size_t size, std::uint16_t port) const {
    sockaddr_in address = loopback(port);
    ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  std::size_t receive(void* data, std::size_t size) const {
    ssize_t received = ::recv(fd_, data, size, 0);
    return received < 0 ? 0 : static_cast<std::size_t>(received);
  }
  std::uint16_t port() const { return port_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd_;
  std::uint16_t port_ = 0;
};

// A window over the whole screen that takes the pointer's motion, on top of every
// other window; the pointer starts in the middle.
class MotionObserver {
 public:
  MotionObserver() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                            static_cast<unsigned>(DisplayWidth(display_, screen)),
                            static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    waitFor([](const XEvent& event) { return event.type == MapNotify; });
    XWarpPointer(display_, None, RootWindow(display_, screen), 0, 0, 0, 0, DisplayWidth(display_, screen) / 2,
                 DisplayHeight(display_, screen) / 2);
    XSync(display_, False);
    drain();
  }
  ~MotionObserver() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  MotionObserver(const MotionObserver&) = delete;
  MotionObserver& operator=(const MotionObserver&) = delete;

  // Waits for the pointer's next motion; false after a second without one.
  bool nextMotion() {
    return waitFor([](const XEvent& event) { return event.type == MotionNotify; });
  }
  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

 private:
  template <class Matches>
  bool waitFor(Matches matches) {
    auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (matches(event)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(left));
    }
  }

  Display* display_;
  Window window_ = 0;
};

// Moves one at a time, +1 and -1 in turn so that the pointer stays where it is:
// `datagram(dx)` makes each move's datagram beforehand, and the time runs from
// sending it to `port` on. Reports the latencies' median and the switches per move
// of the threads that `switches()` counts (by name), in all and of each thread that
// switched ("<name>_per_move").
template <class Datagram, class Switches>
void measureMoves(benchmark::State& state, MotionObserver& observer, std::uint16_t port, Datagram datagram,
                  Switches switches) {
  UdpSocket sender;
  auto move = [&](std::size_t index) {
    Bytes bytes = datagram(index % 2 == 0 ? 1 : -1);
    auto sent = Clock::now();
    sender.send(bytes.data(), bytes.size(), port);
    bool arrived = observer.nextMotion();
    return std::make_pair(arrived, std::chrono::duration<double>(Clock::now() - sent).count());
  };
  for (std::size_t warmUp = 0; warmUp < 20; ++warmUp) move(warmUp);
  std::vector<double> latencies;
  std::map<std::string, ContextSwitches> switchesBefore = switches();
  int missed = 0;
  for (auto _ : state) {
    auto [arrived, elapsed] = move(latencies.size());
    if (!arrived) ++missed;
    state.SetIterationTime(elapsed);
    latencies.push_back(elapsed * 1e6);
  }
  std::map<std::string, ContextSwitches> switchesAfter = switches();
  if (missed > 0) state.SkipWithError((std::to_string(missed) + " moves never arrived").c_str());
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2),
                   latencies.end());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  auto moves = static_cast<double>(latencies.size());
  ContextSwitches all;
  for (const auto& [name, after] : switchesAfter) {
    // A thread that began during the run counts from 0.
    ContextSwitches before = switchesBefore.contains(name) ? switchesBefore.at(name) : ContextSwitches{};
    ContextSwitches run{after.voluntary - before.voluntary, after.total - before.total};
    all.voluntary += run.voluntary;
    all.total += run.total;
    if (run.total > 0) state.counters[name + "_per_move"] = static_cast<double>(run.total) / moves;
  }
  state.counters["switches_per_move"] = static_cast<double>(all.total) / moves;
  state.counters["voluntary_per_move"] = static_cast<double>(all.voluntary) / moves;
}

Vemora_V1_Envelope pointerMove(std::int32_t dx) {
  Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
  move.mutable_mouse_move()->set_dx(dx);
  move.mutable_mouse_move()->set_dy(0);
  return move;
}

void BM_UdpToPointerThroughHost(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  test::TemporaryDirectory folder;
  test::HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                                 {"--state-dir=" + (folder.path() / "state").string(), "--tcp-port=0", "--udp-port=0"},
                                 {"WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS"});
  auto announced = test::waitForAnnouncement(host, std::chrono::seconds(30));
  if (!announced) {
    state.SkipWithError("the headless host did not start");
    return;
  }
  test::IoThreadPool pool{1};
  auto phone = pool.run([code = announced->code]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    auto paired = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
    auto result = co_await paired->pair(code);
    if (!result.success()) throw std::runtime_error("pairing failed: " + result.error_message());
    co_await paired->hello();
    co_return paired;
  });
  pid_t hostProcess = host.pid();
  MotionObserver observer;
  measureMoves(
      state, observer, announced->udpPort, [&](std::int32_t dx) { return phone->seal(pointerMove(dx)); },
      [&] { return threadContextSwitches(hostProcess); });
  host.signal(SIGTERM);
  host.waitForExit(std::chrono::seconds(10));
}

// The floor: a thread that receives each datagram and moves the pointer by it with
// XTest's relative motion, over a display connection of its own.
class PlainReceiver {
 public:
  PlainReceiver() : socket_(true), display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    thread_ = std::thread([this] { run(); });
    while (threadID_ == 0) std::this_thread::yield();
  }
  ~PlainReceiver() {
    std::int32_t stop[2] = {0, 0};
    UdpSocket().send(stop, sizeof stop, socket_.port());
    thread_.join();
    XCloseDisplay(display_);
  }
  PlainReceiver(const PlainReceiver&) = delete;
  PlainReceiver& operator=(const PlainReceiver&) = delete;

  std::uint16_t port() const { return socket_.port(); }
  std::map<std::string, ContextSwitches> contextSwitches() const {
    return {{"receiver", taskContextSwitches("/proc/self/task/" + std::to_string(threadID_) + "/status")}};
  }

 private:
  void run() {
    threadID_ = static_cast<pid_t>(::syscall(SYS_gettid));
    std::int32_t move[2];
    while (socket_.receive(move, sizeof move) == sizeof move && (move[0] != 0 || move[1] != 0)) {
      XTestFakeRelativeMotionEvent(display_, move[0], move[1], CurrentTime);
      XFlush(display_);
    }
  }

  UdpSocket socket_;
  Display* display_;
  std::atomic<pid_t> threadID_{0};
  std::thread thread_;
};

void BM_FloorUdpToPointerPlainReceiver(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  PlainReceiver receiver;
  MotionObserver observer;
  measureMoves(
      state, observer, receiver.port(),
      [](std::int32_t dx) {
        Bytes move(8, 0);
        std::memcpy(move.data(), &dx, sizeof dx);
        return move;
      },
      [&] { return receiver.contextSwitches(); });
}

BENCHMARK(BM_UdpToPointerThroughHost)
    ->Iterations(kMovesPerRun)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorUdpToPointerPlainReceiver)
    ->Iterations(kMovesPerRun)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vemora::bench
