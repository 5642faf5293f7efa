#pragma once

// A TCP relay on 127.0.0.1 that passes each connection on to a port on 127.0.0.1,
// every chunk of bytes held back a set time in each direction: a phone that far
// away, on loopback. By default the relay connects once the phone's first bytes
// are due at the host, and a phone that never sends reaches nothing; as a proxy
// does, it may instead connect at once and pass the phone's bytes later. Its
// connections to the host come from 127.0.0.1, or each from an address the host
// has never seen, as a phone's would that moves between networks or addresses.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "HeadlessHost/NewLoopbackAddress.hpp"

namespace vemora::test {

class DelayingProxy {
 public:
  enum class Connect { withFirstBytes, atOnce };
  enum class From { localhost, aNewAddressEach };

  DelayingProxy(std::uint16_t target, std::chrono::milliseconds delay, Connect connect = Connect::withFirstBytes,
                From from = From::localhost)
      : target_(target),
        delay_(delay),
        connect_(connect),
        from_(from),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, acceptConnections(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DelayingProxy() {
    io_.stop();
    thread_.join();
  }
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Socket = asio::ip::tcp::socket;

  asio::awaitable<void> acceptConnections() {
    for (;;) {
      auto phone = std::make_shared<Socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      auto host = hostSide(phone->get_executor(), from_);
      asio::co_spawn(
          io_,
          connect_ == Connect::atOnce ? passAtOnce(phone, host, target_, delay_) : pass(phone, host, target_, delay_),
          asio::detached);
    }
  }

  // A phone's first bytes leave right behind the last packet of its connection's
  // handshake, so the host accepts a connection with them, however far the
  // phone: the relay connects to the host once they are due there, and its
  // kernel sends them the moment the host answers (TCP Fast Open defers the
  // connect to the first write, which the host, not taking them in its SYN, is
  // sent again at once), however late a loaded machine runs the relay. Where the
  // kernel allows no Fast Open, the relay writes them as soon as it can.
  static asio::awaitable<void> pass(std::shared_ptr<Socket> phone, std::shared_ptr<Socket> host, std::uint16_t target,
                                    std::chrono::milliseconds delay) {
    std::vector<char> first(65536);
    asio::error_code error;
    const std::size_t read =
        co_await phone->async_read_some(asio::buffer(first), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::steady_timer due(phone->get_executor(), delay);
    co_await due.async_wait(asio::redirect_error(asio::use_awaitable, error));
    const int one = 1;
    for (int option : {TCP_FASTOPEN_CONNECT, TCP_FASTOPEN_NO_COOKIE}) {
      ::setsockopt(host->native_handle(), IPPROTO_TCP, option, &one, sizeof one);
    }
    co_await host->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                 asio::redirect_error(asio::use_awaitable, error));
    if (!error) {
      co_await asio::async_write(*host, asio::buffer(first.data(), read),
                                 asio::redirect_error(asio::use_awaitable, error));
    }
    if (error) co_return;
    asio::co_spawn(phone->get_executor(), relay(phone, host, delay), asio::detached);
    asio::co_spawn(phone->get_executor(), relay(host, phone, delay), asio::detached);
  }

  // Connects to the host as soon as the phone has connected; the phone's bytes,
  // its first ones included, follow `delay` after they came.
  static asio::awaitable<void> passAtOnce(std::shared_ptr<Socket> phone, std::shared_ptr<Socket> host,
                                          std::uint16_t target, std::chrono::milliseconds delay) {
    asio::error_code error;
    co_await host->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                 asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::co_spawn(phone->get_executor(), relay(phone, host, delay), asio::detached);
    asio::co_spawn(phone->get_executor(), relay(host, phone, delay), asio::detached);
  }

  // The relay's socket towards the host, from a new address if it is to come
  // from one (otherwise the kernel gives 127.0.0.1).
  static std::shared_ptr<Socket> hostSide(const asio::any_io_executor& executor, From from) {
    auto host = std::make_shared<Socket>(executor, asio::ip::tcp::v4());
    if (from == From::aNewAddressEach) host->bind({asio::ip::make_address(newLoopbackAddress()), 0});
    return host;
  }

  // Reads from `from` and writes each chunk to `to` once `delay` has passed since
  // it came, in order; when `from` ends, both end once the rest has gone.
  static asio::awaitable<void> relay(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to,
                                     std::chrono::milliseconds delay) {
    struct Chunk {
      std::chrono::steady_clock::time_point due;
      std::vector<char> bytes;
    };
    auto queue = std::make_shared<std::deque<Chunk>>();
    auto ended = std::make_shared<bool>(false);
    auto arrival = std::make_shared<asio::steady_timer>(from->get_executor(), asio::steady_timer::time_point::max());
    auto writer = [queue, ended, arrival, to]() -> asio::awaitable<void> {
      asio::steady_timer due(to->get_executor());
      asio::error_code error;
      while (!error) {
        if (queue->empty()) {
          if (*ended) break;
          co_await arrival->async_wait(asio::redirect_error(asio::use_awaitable, error));
          error.clear();
          continue;
        }
        due.expires_at(queue->front().due);
        co_await due.async_wait(asio::redirect_error(asio::use_awaitable, error));
        const std::vector<char> bytes = std::move(queue->front().bytes);
        queue->pop_front();
        co_await asio::async_write(*to, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
      }
      to->close(error);
    };
    asio::co_spawn(from->get_executor(), writer, asio::detached);
    std::vector<char> chunk(65536);
    for (;;) {
      asio::error_code error;
      const std::size_t read =
          co_await from->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      if (read > 0)
        queue->push_back({std::chrono::steady_clock::now() + delay,
                          {chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read)}});
      if (error) *ended = true;
      arrival->cancel();
      if (error) break;
    }
  }

  const std::uint16_t target_;
  const std::chrono::milliseconds delay_;
  const Connect connect_;
  const From from_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace vemora::test
