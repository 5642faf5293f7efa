// One command over the loopback TLS connection and its acknowledgement: a real
// runtime on a free port (on one thread of its own, as the host runs it), a phone
// that paired with it and said hello, a mouse move asking for an acknowledgement
// (flag 1), and the wait for that acknowledgement.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <thread>

#include "BenchSupport.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "support/FakePlatform.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora::bench {
namespace {

// Advertises nothing: discovery plays no part in a command's round trip.
class SilentMdns final : public MdnsServicePublishing {
 public:
  bool setTXTRecord(std::optional<Bytes>) override { return true; }
  void publish() override {}
  void stop() override {}
};

class LoopbackHost {
 public:
  LoopbackHost() {
    HostConfiguration configuration;
    configuration.stateDirectory = state_.path();
    configuration.tcpPort = 0;
    configuration.udpPort = 0;
    configuration.hostName = "Benchmark Host";
    configuration.advertiseAddress = "127.0.0.1";
    HostPlatformServices services = platform_.services(false);
    services.input = std::make_shared<NoOpInput>();
    auto silent = [](std::string, std::string, std::string, std::int32_t) { return std::make_shared<SilentMdns>(); };
    runtime_ = HostRuntime::create(thread_.executor(), configuration, services, 1'000'000'000, nullptr, silent);
    snapshot = thread_.run([this]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await runtime_->start(); });
  }
  // Stops listening and closes the phone's connection.
  void stop() { runtime_->stop(); }

  // The runtime's connection tasks hold it until they end; the thread stops after.
  ~LoopbackHost() {
    stop();
    std::weak_ptr<HostRuntime> released = runtime_;
    runtime_.reset();
    while (!released.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread_.stop();
  }

  HostRuntimeSnapshot snapshot;

 private:
  test::TemporaryDirectory state_;
  test::FakePlatform platform_;
  test::IoThreadPool thread_{1};
  std::shared_ptr<HostRuntime> runtime_;
};

void BM_TlsCommandAcknowledgedRoundTrip(benchmark::State& state) {
  LoopbackHost host;
  runOnThisThread([&]() -> asio::awaitable<void> {
    test::PairingCode code = test::parsePairingURL(host.snapshot.qrPayload);
    auto phone = co_await test::TestPhone::connect(host.snapshot.tcpPort, code.spkiSHA256);
    Vemora_V1_PairingResult paired = co_await phone->pair(code);
    if (!paired.success()) throw std::runtime_error("pairing failed: " + paired.error_message());
    co_await phone->hello();
    co_await phone->next();  // the host state that follows the hello

    std::uint64_t requestID = 100;
    for (auto _ : state) {
      Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE, ++requestID, 1);
      move.mutable_mouse_move()->set_dx(3);
      move.mutable_mouse_move()->set_dy(-2);
      co_await phone->send(move);
      Vemora_V1_Envelope answer = co_await phone->next();
      if (answer.msg_type() != v1::MESSAGE_TYPE_ACK || answer.request_id() != requestID) {
        throw std::runtime_error("expected the acknowledgement of request " + std::to_string(requestID));
      }
    }
    host.stop();
    co_await phone->closedWithin(std::chrono::seconds(5));
  });
}
BENCHMARK(BM_TlsCommandAcknowledgedRoundTrip)->UseRealTime();

}  // namespace
}  // namespace vemora::bench
