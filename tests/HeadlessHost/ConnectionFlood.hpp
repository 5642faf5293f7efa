#pragma once

// A sender flooding the headless host's TCP port with connections that never
// speak, and a phone that resumes its session through such a flood.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessHost/HostAnnouncement.hpp"
#include "support/AcceptQueue.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TestPhone.hpp"

namespace vemora::test {

// Raises this process's limit of open files (which a host it starts inherits) as
// far as allowed towards `wanted`; returns the limit now in force.
inline std::size_t allowOpenFiles(rlim_t wanted) {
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
  // The most connections held open at once.
  std::size_t mostHeld() const { return mostHeld_; }

 private:
  void run(std::uint16_t port, std::size_t held) {
    using namespace std::chrono_literals;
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
      mostHeld_ = std::max<std::size_t>(mostHeld_, open.size());
      std::this_thread::sleep_for(2ms);
    }
    for (const pollfd& connection : open) ::close(connection.fd);
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> mostHeld_{0};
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
inline ResumeAttempt resumeOnce(IoThreadPool& pool, const HostAnnouncement& host, Bytes& token,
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

// A phone paired with the host that `host` announced, gone again: its session token.
inline Bytes pairedToken(IoThreadPool& pool, const HostAnnouncement& host) {
  return pool.run([&]() -> asio::awaitable<Bytes> {
    auto phone = co_await TestPhone::paired(host.code);
    co_await phone->vanish();
    co_return phone->sessionToken;
  });
}

}  // namespace vemora::test
