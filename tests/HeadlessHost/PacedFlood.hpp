#pragma once

// A sender opening connections to the headless host's TCP port at a set pace from
// loopback addresses of its own, each held open until the host closes it: silent
// ones, ones that send one byte (a TLS record's first) and then stall, ones that
// send a TLS ClientHello and then stall (reading nothing), and slowloris ones
// that send a ClientHello a byte a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/Bytes.hpp"
#include "support/TlsClientHello.hpp"

namespace vemora::test {

enum class FloodKind { silent, oneByteThenStall, clientHelloThenStall, slowloris };

struct PacedFloodOptions {
  std::uint16_t port = 0;
  FloodKind kind = FloodKind::silent;
  double perSecond = 0;
  // Loopback addresses the connections come from, in turn.
  std::vector<std::string> sources;
  // The most held open at once; beyond it the flood waits for the host to close some.
  std::size_t held = 2000;
};

// Runs on a thread of its own from construction until destruction (or stop()).
class PacedFlood {
 public:
  explicit PacedFlood(PacedFloodOptions options)
      : options_(std::move(options)), hello_(tlsClientHello()), thread_([this] { run(); }) {}
  ~PacedFlood() { stop(); }
  PacedFlood(const PacedFlood&) = delete;
  PacedFlood& operator=(const PacedFlood&) = delete;

  // How many it opened.
  std::size_t stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return opened_;
  }
  std::size_t opened() const { return opened_; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Connection {
    int fd = -1;
    bool connected = false;
    std::size_t sent = 0;
    Clock::time_point nextByte;
  };

  void run() {
    using namespace std::chrono_literals;
    const auto start = Clock::now();
    std::vector<Connection> open;
    std::vector<pollfd> polled;
    std::size_t next = 0;
    while (!stopping_) {
      const auto now = Clock::now();
      const auto due =
          static_cast<std::size_t>(std::chrono::duration<double>(now - start).count() * options_.perSecond);
      while (opened_ < due && open.size() < options_.held) {
        const int fd = openOne(options_.sources[next++ % options_.sources.size()]);
        if (fd < 0) break;
        open.push_back({fd, false, 0, now});
        ++opened_;
      }
      polled.clear();
      for (const Connection& connection : open) {
        // Never POLLIN: what the host sends is left unread.
        polled.push_back({connection.fd, static_cast<short>(POLLRDHUP | (connection.connected ? 0 : POLLOUT)), 0});
      }
      ::poll(polled.data(), polled.size(), 0);
      for (std::size_t i = 0; i < open.size(); ++i) {
        const short events = polled[i].revents;
        if (events & (POLLRDHUP | POLLHUP | POLLERR)) {
          ::close(open[i].fd);
          open[i].fd = -1;
          continue;
        }
        if (events & POLLOUT) open[i].connected = true;
        if (open[i].connected) speak(open[i], now);
      }
      std::erase_if(open, [](const Connection& connection) { return connection.fd < 0; });
      std::this_thread::sleep_for(1ms);
    }
    for (const Connection& connection : open) ::close(connection.fd);
  }

  int openOne(const std::string& source) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // The port is chosen at the connect, for the whole address pair: many
    // connections from one address never run out of ports at the bind.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(options_.port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
    ::connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof host);
    return fd;
  }

  void speak(Connection& connection, Clock::time_point now) const {
    using namespace std::chrono_literals;
    const std::size_t total = options_.kind == FloodKind::oneByteThenStall ? 1 : hello_.size();
    if (options_.kind == FloodKind::silent || connection.sent >= total) return;
    std::size_t count = total - connection.sent;
    if (options_.kind == FloodKind::slowloris) {
      if (now < connection.nextByte) return;
      count = 1;
      connection.nextByte = now + 1s;
    }
    const ssize_t sent = ::send(connection.fd, hello_.data() + connection.sent, count, MSG_NOSIGNAL);
    if (sent > 0) connection.sent += static_cast<std::size_t>(sent);
  }

  const PacedFloodOptions options_;
  const Bytes hello_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

}  // namespace vemora::test
