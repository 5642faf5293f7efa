#pragma once

// A sender opening connections to the headless host's TCP port at a set pace from
// loopback addresses of its own, each held open until the host closes it: silent
// ones, ones that send one byte (a TLS record's first) and then stall, ones that
// send a TLS ClientHello and then stall (reading nothing), slowloris ones that
// send a ClientHello a byte a second, and ones that complete a TLS handshake and
// then drip a record that never completes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Bytes.hpp"
#include "HeadlessHost/NewLoopbackAddress.hpp"
#include "support/NonBlockingTlsClient.hpp"
#include "support/TlsClientHello.hpp"

namespace vemora::test {

// tlsThenDrip: a whole TLS handshake, then, a byte every 20 ms, a TLS record
// whose header announces 16 KiB and whose body stops a byte short; what the host
// sends is never read.
enum class FloodKind { silent, oneByteThenStall, clientHelloThenStall, slowloris, tlsThenDrip };

struct PacedFloodOptions {
  std::uint16_t port = 0;
  FloodKind kind = FloodKind::silent;
  double perSecond = 0;
  // Loopback addresses the connections come from, in turn; none: each from an
  // address of its own (newLoopbackAddress).
  std::vector<std::string> sources;
  // The most held open at once; beyond it the flood waits for the host to close some.
  std::size_t held = 2000;
};

// Runs on a thread of its own from construction until destruction (or stop()).
class PacedFlood {
 public:
  explicit PacedFlood(PacedFloodOptions options)
      : options_(std::move(options)),
        said_(whatIsSaid(options_.kind)),
        pace_(paceOf(options_.kind)),
        tls_(options_.kind == FloodKind::tlsThenDrip ? NonBlockingTlsClient::makeContext() : nullptr),
        thread_([this] { run(); }) {}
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
    // What it waits for before its next step: its connect (POLLOUT), then its
    // TLS handshake's next read or write, if it makes one; nothing once all it
    // does is send what it says.
    short waitsFor = POLLOUT;
    std::optional<NonBlockingTlsClient> tls{};
    std::size_t sent = 0;
    Clock::time_point nextByte;
  };

  // The bytes each connection sends once connected (and through its TLS
  // handshake, if it makes one).
  static Bytes whatIsSaid(FloodKind kind) {
    switch (kind) {
      case FloodKind::silent:
        return {};
      case FloodKind::oneByteThenStall:
        return {tlsClientHello().front()};
      case FloodKind::clientHelloThenStall:
      case FloodKind::slowloris:
        return tlsClientHello();
      case FloodKind::tlsThenDrip: {
        // Application data of 16 KiB, the most a record's plaintext holds.
        constexpr std::size_t announced = 16384;
        Bytes record{0x17, 0x03, 0x03, announced >> 8, announced & 0xFF};
        record.resize(record.size() + announced - 1, 0x5A);
        return record;
      }
    }
    return {};
  }

  // How long a connection waits between its bytes; zero: it sends them all at once.
  static Clock::duration paceOf(FloodKind kind) {
    using namespace std::chrono_literals;
    return kind == FloodKind::slowloris ? 1s : kind == FloodKind::tlsThenDrip ? 20ms : 0s;
  }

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
        const int fd = openOne(options_.sources.empty() ? newLoopbackAddress()
                                                        : options_.sources[next++ % options_.sources.size()]);
        if (fd < 0) break;
        open.push_back({.fd = fd, .nextByte = now});
        ++opened_;
      }
      polled.clear();
      for (const Connection& connection : open) {
        // POLLIN only while TLS needs it: what the host sends is left unread.
        polled.push_back({connection.fd, static_cast<short>(POLLRDHUP | connection.waitsFor), 0});
      }
      ::poll(polled.data(), polled.size(), 0);
      for (std::size_t i = 0; i < open.size(); ++i) {
        Connection& connection = open[i];
        const short events = polled[i].revents;
        if ((events & (POLLRDHUP | POLLHUP | POLLERR)) ||
            ((events & connection.waitsFor) && !takeNextStep(connection))) {
          ::close(connection.fd);
          connection.fd = -1;
          continue;
        }
        if (connection.waitsFor == 0) speak(connection, now);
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

  // What the connection waited for has come: once connected it begins TLS, if
  // its kind makes it, and goes on with it. False once its handshake failed.
  bool takeNextStep(Connection& connection) const {
    if (!tls_) {
      connection.waitsFor = 0;
      return true;
    }
    if (!connection.tls) connection.tls.emplace(tls_.get(), connection.fd);
    const std::optional<short> waitsFor = connection.tls->handshake();
    if (!waitsFor) return false;
    connection.waitsFor = *waitsFor;
    return true;
  }

  void speak(Connection& connection, Clock::time_point now) const {
    using namespace std::chrono_literals;
    if (connection.sent >= said_.size() || now < connection.nextByte) return;
    const std::size_t count = pace_ > 0s ? 1 : said_.size() - connection.sent;
    connection.nextByte = now + pace_;
    const ssize_t sent = ::send(connection.fd, said_.data() + connection.sent, count, MSG_NOSIGNAL);
    if (sent > 0) connection.sent += static_cast<std::size_t>(sent);
  }

  const PacedFloodOptions options_;
  const Bytes said_;
  const Clock::duration pace_;
  const SslContextOwner tls_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

}  // namespace vemora::test
