// A packet delay line between two network namespaces, for a phone some distance
// from the host on a kernel without a delay queueing discipline: it makes a tun
// device in each namespace and passes every packet that one device sends to the
// other, holding it for half the round trip in each direction.
//
//   vemora-delay-line <namespace> <device> <other namespace> <other device> <round trip ms>
//
// The namespaces are those of `ip netns add` (/run/netns/NAME). Prints "ready"
// once both devices exist (they are down and without addresses: the caller sets
// them up); they go when the line ends, on SIGINT or SIGTERM. Needs root.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vemora-delay-line: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A tun device named `device` in the namespace `name`, non-blocking.
int openTun(const std::string& name, const std::string& device) {
  const std::string path = "/run/netns/" + name;
  const int space = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (space < 0) fail(path);
  // A device is made in the namespace of the thread that asks for it.
  if (::setns(space, CLONE_NEWNET) != 0) fail("setns " + path);
  ::close(space);
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("/dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) fail("TUNSETIFF " + device);
  return fd;
}

struct Held {
  Clock::time_point due;
  std::vector<unsigned char> packet;
};

// One direction: what `from` sends, `to` receives half a round trip later. The
// delay is the same for every packet, so they leave in the order they came.
struct Direction {
  int from;
  int to;
  std::deque<Held> held;
};

void takeAll(Direction& direction, Clock::duration delay) {
  std::array<unsigned char, 65536> buffer{};
  for (;;) {
    const ssize_t length = ::read(direction.from, buffer.data(), buffer.size());
    if (length <= 0) return;
    direction.held.push_back({Clock::now() + delay, {buffer.begin(), buffer.begin() + length}});
  }
}

void passDue(Direction& direction, Clock::time_point now) {
  while (!direction.held.empty() && direction.held.front().due <= now) {
    const auto& packet = direction.held.front().packet;
    // A device that is down or full drops the packet, as a line would.
    [[maybe_unused]] const ssize_t written = ::write(direction.to, packet.data(), packet.size());
    direction.held.pop_front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <namespace> <device> <other namespace> <other device> <round trip ms>\n", argv[0]);
    return 2;
  }
  const double roundTripMs = std::atof(argv[5]);
  if (roundTripMs < 0) {
    std::fprintf(stderr, "the round trip is a number of milliseconds, 0 or more\n");
    return 2;
  }
  const auto delay =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(roundTripMs / 2));
  const int one = openTun(argv[1], argv[2]);
  const int other = openTun(argv[3], argv[4]);
  std::signal(SIGINT, [](int) { stopping = 1; });
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::printf("ready\n");
  std::fflush(stdout);

  std::array<Direction, 2> directions{Direction{one, other, {}}, Direction{other, one, {}}};
  while (stopping == 0) {
    const auto now = Clock::now();
    for (Direction& direction : directions) passDue(direction, now);
    auto wake = now + std::chrono::seconds(1);
    for (const Direction& direction : directions) {
      if (!direction.held.empty()) wake = std::min(wake, direction.held.front().due);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wake - now, Clock::duration{}));
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    std::array<pollfd, 2> readable{pollfd{one, POLLIN, 0}, pollfd{other, POLLIN, 0}};
    if (::ppoll(readable.data(), readable.size(), &timeout, nullptr) < 0 && errno != EINTR) fail("ppoll");
    for (std::size_t i = 0; i < directions.size(); ++i) {
      if (readable[i].revents & POLLIN) takeAll(directions[i], delay);
    }
  }
  return 0;
}
