// A paired phone that keeps resuming while a sender floods the headless host's
// TCP port with connections that never say anything: the flood may cost the phone
// a try now and then, but never its pairing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TestPhone;

// Connections waiting in the kernel for the host to accept them on `port`: for a
// listening socket the kernel's table shows that queue's length as rx_queue.
std::size_t acceptQueueLength(std::uint16_t port) {
  char portSuffix[8];
  std::snprintf(portSuffix, sizeof portSuffix, ":%04X", port);
  for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      constexpr const char* listening = "0A";
      if (state == listening && local.ends_with(portSuffix)) {
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

// Raises this process's limit of open files (which the host inherits) as far as
// allowed towards `wanted`; returns the limit now in force.
std::size_t raiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max(limit.rlim_cur, std::min(wanted, limit.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Plain TCP connections to 127.0.0.1:`port` that never send a byte, opened on a
// thread of its own as fast as the host accepts them: a few always wait to be
// accepted, so the host keeps taking new ones at its full pace, and each is held
// open until the host closes it (at most `held` at once). A faster host meets a
// faster flood.
class ConnectionFlood {
 public:
  ConnectionFlood(std::uint16_t port, std::size_t held) : thread_([this, port, held] { run(port, held); }) {}
  ~ConnectionFlood() {
    stopping_ = true;
    thread_.join();
  }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  std::size_t opened() const { return opened_; }

 private:
  void run(std::uint16_t port, std::size_t held) {
    constexpr std::size_t kWaiting = 16;
    constexpr std::size_t kMostPerTurn = 64;
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> open;
    while (!stopping_) {
      ::poll(open.data(), open.size(), 0);
      std::erase_if(open, [](const pollfd& connection) {
        if (connection.revents == 0) return false;
        ::close(connection.fd);
        return true;
      });
      std::size_t waiting = acceptQueueLength(port);
      for (std::size_t i = 0; i < kMostPerTurn && waiting < kWaiting && open.size() < held; ++i, ++waiting) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        // On loopback the connection completes in the kernel, accepted or not.
        ::connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof host);
        open.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
        ++opened_;
      }
      std::this_thread::sleep_for(2ms);
    }
    for (const pollfd& connection : open) ::close(connection.fd);
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

struct ResumeAttempt {
  bool resumed = false;
  // The host's refusal; empty when it gave none (the connection ended first).
  std::string refusal;
};

// One visit of the phone: connects, waits `pause` (the moment a phone takes to
// fetch its token), resumes with `token` (replaced by the new one the host sends),
// says hello, and goes.
ResumeAttempt resumeOnce(test::IoThreadPool& pool, const test::HostAnnouncement& host, Bytes& token,
                         std::chrono::microseconds pause = {}) {
  return pool.run([&]() -> asio::awaitable<ResumeAttempt> {
    ResumeAttempt attempt;
    std::shared_ptr<TestPhone> phone;
    try {
      phone = co_await TestPhone::connect(host.tcpPort, host.code.spkiSHA256);
      asio::steady_timer timer(co_await asio::this_coro::executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
      Vemora_V1_SessionResumeResult result = co_await phone->resume(token, host.hostID);
      if (result.success()) {
        token = phone->sessionToken;
        co_await phone->hello();
        attempt.resumed = true;
      } else {
        attempt.refusal = result.error_message();
      }
    } catch (const std::exception&) {
      // Cut off by the flood: the phone simply tries again.
    }
    if (phone) co_await phone->vanish();
    co_return attempt;
  });
}

TEST(HeadlessHostResumeFlood, APhoneResumingThroughAConnectionFloodKeepsItsPairing) {
  const std::size_t held = std::min<std::size_t>(2000, raiseOpenFileLimit(8192) / 2);
  test::TemporaryDirectory state;
  test::HeadlessHostProcess host(
      VEMORA_HEADLESS_HOST_PATH, {"--state-dir=" + state.path().string(), "--tcp-port=0", "--udp-port=0"},
      {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "WENDREL_HOST_UI_TEST_PERMISSIONS"});
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = pool.run([&]() -> asio::awaitable<Bytes> {
    auto phone = co_await TestPhone::paired(announced->code);
    co_await phone->vanish();
    co_return phone->sessionToken;
  });

  int resumed = 0;
  int cutOff = 0;
  {
    ConnectionFlood flood(announced->tcpPort, held);
    // The phone's pause before its resume is spread over the time the host takes
    // to accept sixteen more connections (as many strangers as it keeps waiting),
    // so that its resume reaches the host at every stage of that crowded intake.
    std::minstd_rand random(7);
    auto last = Clock::now();
    std::size_t lastOpened = 0;
    std::chrono::microseconds spread = 0us;
    for (const auto end = last + 10s; Clock::now() < end;) {
      std::uniform_int_distribution<std::int64_t> pause(0, spread.count());
      ResumeAttempt attempt = resumeOnce(pool, *announced, token, std::chrono::microseconds(pause(random)));
      ASSERT_TRUE(attempt.resumed || attempt.refusal.empty())
          << "refused during the flood after " << resumed << " resumes: " << attempt.refusal;
      ++(attempt.resumed ? resumed : cutOff);
      std::this_thread::sleep_for(100ms);
      const auto now = Clock::now();
      const std::size_t opened = flood.opened();
      if (opened > lastOpened) {
        const auto perAccept = (now - last) / static_cast<std::int64_t>(opened - lastOpened);
        spread = std::min<std::chrono::microseconds>(
            100ms, std::chrono::duration_cast<std::chrono::microseconds>(perAccept * 16));
      }
      last = now;
      lastOpened = opened;
    }
    std::cerr << "flood: " << flood.opened() << " connections; the phone resumed " << resumed
              << " times and was cut off " << cutOff << " times\n";
  }

  // Afterwards the last token the phone received resumes; once the one it got
  // for that has been used, the token before it is dead.
  Bytes presented;
  ResumeAttempt after;
  for (int i = 0; i < 20 && !after.resumed && after.refusal.empty(); ++i) {
    presented = token;
    after = resumeOnce(pool, *announced, token);
  }
  ASSERT_TRUE(after.resumed) << after.refusal;
  ASSERT_TRUE(resumeOnce(pool, *announced, token).resumed);
  EXPECT_EQ(resumeOnce(pool, *announced, presented).refusal, "Unknown session token.");
  EXPECT_TRUE(resumeOnce(pool, *announced, token).resumed);
}

}  // namespace
}  // namespace vemora
