// The headless host under a flood from a local sender: junk datagrams at its UDP
// port while a phone is connected, and connections that send junk and go, as
// fast as the sender can make them. What the host writes must stay a few lines
// a second however fast the junk comes, and the phone must still be served.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "Base/Support/FileDescriptor.hpp"
#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "ProgramUserHost.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HeadlessHostProcess;
using Stream = HeadlessHostProcess::Stream;

constexpr auto floodTime = 3s;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Runs `once` on a few threads, over and over, until it ends.
class Flood {
 public:
  explicit Flood(std::function<void()> once) {
    for (int thread = 0; thread < 2; ++thread) {
      threads_.emplace_back([this, once] {
        while (!stopping_) {
          once();
          ++count_;
        }
      });
    }
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() { stop(); }

  // How many times it ran.
  std::uint64_t stop() {
    stopping_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    return count_;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> count_{0};
  std::vector<std::thread> threads_;
};

// One junk datagram of the size of a pointer datagram, from `socket`.
void sendJunkDatagram(int socket, std::uint16_t port) {
  const sockaddr_in host = loopback(port);
  const std::array<std::uint8_t, 64> junk{0x4A, 0x55, 0x4E, 0x4B};
  ::sendto(socket, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&host), sizeof host);
}

// One connection that sends what is not TLS and is reset at once.
void sendJunkConnection(std::uint16_t port) {
  FileDescriptor connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in host = loopback(port);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0) {
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    [[maybe_unused]] ssize_t sent = ::send(connection.get(), junk, sizeof junk - 1, MSG_NOSIGNAL);
  }
  // Reset rather than closed, so that no port of the sender's is left waiting.
  const linger reset{1, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

std::size_t writtenBytes(HeadlessHostProcess& host) {
  std::size_t bytes = 0;
  for (Stream stream : {Stream::output, Stream::error}) {
    for (const std::string& line : host.lines(stream)) bytes += line.size() + 1;
  }
  return bytes;
}

TEST(HeadlessHostFlood, JunkDatagramsAndConnectionsAtFullSpeedWriteAFewLinesASecondAndThePhoneIsStillServed) {
  test::ProgramUserHost running({"--tcp-port=0", "--udp-port=0", "--dry-run-input"},
                                // No desktop and no mDNS daemon: neither is needed here.
                                {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                 "WENDREL_HOST_RECORD_EVENTS", "WENDREL_HOST_DEPLOYMENT_FILE"});
  HeadlessHostProcess& host = running.process;
  auto announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  test::IoThreadPool pool(2);
  // Its UDP session is what the junk datagrams are opened with, and refused by.
  auto phone = pool.run([&]() -> asio::awaitable<std::shared_ptr<test::TestPhone>> {
    auto paired = co_await test::TestPhone::paired(announced->code);
    co_await paired->hello();
    co_await paired->next();  // the host state
    co_return paired;
  });
  // Whatever the host still has to say about the start has been said.
  std::this_thread::sleep_for(1s);
  const std::size_t before = writtenBytes(host);

  const auto floodStart = std::chrono::steady_clock::now();
  const FileDescriptor sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  Flood datagrams([socket = sender.get(), port = announced->udpPort] { sendJunkDatagram(socket, port); });
  Flood connections([port = announced->tcpPort] { sendJunkConnection(port); });
  std::this_thread::sleep_for(floodTime / 2);
  pool.run([&]() -> asio::awaitable<void> {
    Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE, 10, 1);
    move.mutable_mouse_move()->set_dx(5);
    co_await phone->send(move);
    Vemora_V1_Envelope ack = co_await phone->next(15s);
    EXPECT_EQ(ack.msg_type(), v1::MESSAGE_TYPE_ACK);
    EXPECT_EQ(ack.request_id(), 10u);
  });
  std::this_thread::sleep_until(floodStart + floodTime);
  const std::uint64_t junkDatagrams = datagrams.stop();
  const std::uint64_t junkConnections = connections.stop();
  const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();

  // Once a second has passed without junk, each kind says how much it held back.
  for (const char* kind : {"udp.packet.rejected", "tcp.connection.failed"}) {
    const std::regex count(std::string(kind) + ": [0-9,]+ more in the last [0-9]+ s not printed");
    EXPECT_TRUE(host.waitForLine(
        Stream::output, [&](const std::string& line) { return std::regex_match(line, count); }, 0, 20s))
        << kind;
  }
  // A host slowed by a busy machine is still working through the junk after the
  // flood has ended, and goes on saying so a few lines a second until it is done.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  const std::size_t written = writtenBytes(host) - before;
  std::printf(
      "%llu junk datagrams and %llu junk connections in %.1f s; the host wrote %zu bytes in the %.1f s until it had "
      "said how much it held back.\n",
      static_cast<unsigned long long>(junkDatagrams), static_cast<unsigned long long>(junkConnections), floodSeconds,
      written, seconds);
  // Two kinds, a few lines a second each, of at most about a hundred bytes.
  EXPECT_LE(written, static_cast<std::size_t>((seconds + 2) * 1'000));
  EXPECT_GT(junkDatagrams, 1'000u) << "the flood was not one";
  EXPECT_GT(junkConnections, 100u) << "the flood was not one";

  host.signal(SIGTERM);
  EXPECT_TRUE(host.waitForExit(20s));
}

}  // namespace
}  // namespace vemora
