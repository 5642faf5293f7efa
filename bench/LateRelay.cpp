// A relay between a phone and the host, as a proxy or a port forward is: for each
// connection it accepts it opens its own to the host at once, and passes on what
// the phone sends a set time after it came; what the host sends goes back at once.
// So the host sees a connection that stays silent for that long before the
// phone's first bytes.
//
//   vemora-late-relay <listen address> <listen port> <host port> <delay ms>
//
// The host is on 127.0.0.1. Runs until SIGINT or SIGTERM.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One relayed connection: the phone's socket and the relay's own to the host.
struct Pair {
  Pair(tcp::socket phoneSide, asio::any_io_executor executor)
      : phone(std::move(phoneSide)), host(executor), arrived(executor) {}

  void close() {
    asio::error_code ignored;
    phone.close(ignored);
    host.close(ignored);
    arrived.cancel();
  }

  tcp::socket phone;
  tcp::socket host;
  // What the phone sent, each chunk with the time it came.
  std::deque<std::pair<Clock::time_point, std::vector<char>>> held;
  // Cancelled when a chunk comes; the writer to the host waits on it.
  asio::steady_timer arrived;
  bool ended = false;
};

asio::awaitable<void> hostToPhone(std::shared_ptr<Pair> pair) {
  std::vector<char> buffer(16384);
  asio::error_code error;
  while (!error) {
    const std::size_t length =
        co_await pair->host.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (length > 0)
      co_await asio::async_write(pair->phone, asio::buffer(buffer.data(), length),
                                 asio::redirect_error(asio::use_awaitable, error));
  }
  pair->close();
}

asio::awaitable<void> phoneToRelay(std::shared_ptr<Pair> pair) {
  std::vector<char> buffer(16384);
  asio::error_code error;
  while (!error) {
    const std::size_t length =
        co_await pair->phone.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (length > 0) pair->held.emplace_back(Clock::now(), std::vector<char>(buffer.begin(), buffer.begin() + length));
    pair->arrived.cancel();
  }
  // What the phone sent before it went still reaches the host.
  pair->ended = true;
  pair->arrived.cancel();
}

asio::awaitable<void> relayToHost(std::shared_ptr<Pair> pair, Clock::duration delay) {
  asio::error_code error;
  while (pair->phone.is_open()) {
    if (pair->held.empty()) {
      if (pair->ended) break;
      pair->arrived.expires_at(Clock::time_point::max());
      co_await pair->arrived.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    asio::steady_timer due(pair->host.get_executor(), pair->held.front().first + delay);
    co_await due.async_wait(asio::redirect_error(asio::use_awaitable, error));
    const std::vector<char> chunk = std::move(pair->held.front().second);
    pair->held.pop_front();
    co_await asio::async_write(pair->host, asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  pair->close();
}

asio::awaitable<void> relay(tcp::socket phone, tcp::endpoint host, Clock::duration delay) {
  auto executor = co_await asio::this_coro::executor;
  auto pair = std::make_shared<Pair>(std::move(phone), executor);
  asio::error_code error;
  co_await pair->host.async_connect(host, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    pair->close();
    co_return;
  }
  asio::co_spawn(executor, hostToPhone(pair), asio::detached);
  asio::co_spawn(executor, phoneToRelay(pair), asio::detached);
  asio::co_spawn(executor, relayToHost(pair, delay), asio::detached);
}

asio::awaitable<void> acceptPhones(tcp::acceptor& acceptor, tcp::endpoint host, Clock::duration delay) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    tcp::socket phone = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(executor, relay(std::move(phone), host, delay), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <listen address> <listen port> <host port> <delay ms>\n", argv[0]);
    return 2;
  }
  try {
    asio::io_context context(1);
    tcp::acceptor acceptor(
        context, tcp::endpoint(asio::ip::make_address(argv[1]), static_cast<std::uint16_t>(std::atoi(argv[2]))));
    const tcp::endpoint host(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::atoi(argv[3])));
    const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&context](const asio::error_code&, int) { context.stop(); });
    asio::co_spawn(context, acceptPhones(acceptor, host, delay), asio::detached);
    context.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vemora-late-relay: %s\n", error.what());
    return 1;
  }
  return 0;
}
