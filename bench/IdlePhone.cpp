// A phone left open on the host's remote screen: it pairs with a running host from
// its pairing URL, says hello, subscribes to the media state and the app catalog,
// and then only listens, sending a heartbeat every few seconds. idle-wakeups.sh
// measures the host while this phone is connected.
//
//   vemora-idle-phone <pairing URL> [heartbeat seconds, 5 by default]
//
// Prints "subscribed" once the subscription request is sent, then one line per
// state the host pushes ("media volume=40 muted=false", "catalog 3: Name
// running focused, ..."), so that a run shows what reached the phone. Ends on
// SIGINT or SIGTERM, or with status 1 when the host closes the connection.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void printState(const Vemora_V1_Envelope& envelope) {
  if (envelope.has_media_state()) {
    const auto& state = envelope.media_state();
    if (!state.has_system_volume()) {
      print("media volume=none");
      return;
    }
    print("media volume=" + std::to_string(state.system_volume().volume_level()) +
          " muted=" + (state.system_volume().is_muted() ? "true" : "false"));
  } else if (envelope.has_app_catalog_state()) {
    const auto& apps = envelope.app_catalog_state().apps();
    std::string line = "catalog " + std::to_string(apps.size()) + ":";
    for (int index = 0; index < apps.size(); ++index) {
      const auto& app = apps[index];
      line += std::string(index == 0 ? " " : ", ") + app.display_name() + (app.is_running() ? " running" : "") +
              (app.is_focused() ? " focused" : "");
    }
    print(line);
  }
}

Vemora_V1_Envelope subscription() {
  Vemora_V1_Envelope request = test::phoneEnvelope(v1::MESSAGE_TYPE_STATE_SUBSCRIPTION_REQUEST, 3);
  request.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_MEDIA);
  request.mutable_state_subscription_request()->add_subscribe_topics(v1::STATE_TOPIC_APP_CATALOG);
  return request;
}

Vemora_V1_Envelope heartbeat(std::uint32_t sequence) {
  Vemora_V1_Envelope request = test::phoneEnvelope(v1::MESSAGE_TYPE_HEARTBEAT);
  request.mutable_heartbeat()->set_seq(sequence);
  return request;
}

asio::awaitable<void> stayConnected(std::string url, std::chrono::seconds heartbeatInterval) {
  test::PairingCode code = test::parsePairingURL(url);
  auto phone = co_await test::TestPhone::connect(code.hostPort, code.spkiSHA256);
  auto paired = co_await phone->pair(code);
  if (!paired.success()) throw std::runtime_error("pairing failed: " + paired.error_message());
  co_await phone->hello();
  co_await phone->send(subscription());
  print("subscribed");

  std::uint32_t sequence = 0;
  auto nextBeat = Clock::now() + heartbeatInterval;
  for (;;) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - Clock::now());
    if (wait.count() > 0) {
      std::optional<Vemora_V1_Envelope> envelope;
      try {
        envelope = co_await phone->next(wait);
      } catch (const std::exception&) {
        // Nothing came before the next heartbeat is due, unless the host hung up.
        if (phone->isClosed()) throw std::runtime_error("the host closed the connection");
      }
      if (envelope) printState(*envelope);
      continue;
    }
    co_await phone->send(heartbeat(++sequence));
    nextBeat += heartbeatInterval;
  }
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <pairing URL> [heartbeat seconds]\n", argv[0]);
    return 2;
  }
  const std::chrono::seconds heartbeatInterval(argc == 3 ? std::atoi(argv[2]) : 5);
  if (heartbeatInterval.count() <= 0) {
    std::fprintf(stderr, "the heartbeat interval is a whole number of seconds above 0\n");
    return 2;
  }
  asio::io_context context(1);
  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&context](const std::error_code&, int) { context.stop(); });
  int status = 0;
  asio::co_spawn(context, vemora::stayConnected(argv[1], heartbeatInterval), [&](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vemora-idle-phone: %s\n", error.what());
    }
    status = 1;
    context.stop();
  });
  context.run();
  return status;
}
