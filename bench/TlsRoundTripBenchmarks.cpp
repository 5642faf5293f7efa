// One command over the loopback TLS connection and its acknowledgement: a real
// runtime on a free port (on one thread of its own, as the host runs it), a phone
// that paired with it and said hello, a mouse move asking for an acknowledgement
// (flag 1), and the wait for that acknowledgement. The phone is a plain blocking
// client on the benchmark's thread.
#include <benchmark/benchmark.h>

#include <time.h>

#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "BenchSupport.hpp"
#include "BlockingTls.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Transport/TlsServerContext.hpp"
#include "support/FakePlatform.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora::bench {
namespace {

// The CPU time the calling thread has used so far. Beside each round trip's
// time, the benchmarks report what it cost the answering side's thread alone,
// which the machine's other work disturbs less.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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
    HostConfiguration configuration = test::freePortsConfiguration(state_.path());
    configuration.hostName = "Benchmark Host";
    HostPlatformServices services = platform_.services(false);
    services.input = std::make_shared<NoOpInput>();
    auto silent = [](std::string, std::string, std::string, std::int32_t) { return std::make_shared<SilentMdns>(); };
    runtime_ =
        HostRuntime::create(thread_.executor(), configuration, services, std::chrono::seconds(1), nullptr, silent);
    snapshot = thread_.run([this]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await runtime_->start(); });
  }
  // Stops listening and closes the phone's connection.
  void stop() { runtime_->stop(); }

  // The CPU time the host's thread has used so far.
  std::chrono::nanoseconds hostCpuTime() {
    return thread_.run([]() -> asio::awaitable<std::chrono::nanoseconds> { co_return threadCpuTime(); });
  }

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
  const test::PairingCode code = test::parsePairingURL(host.snapshot.qrPayload);
  BlockingTlsConnection phone(host.snapshot.tcpPort);
  phone.sendEnvelope(test::pairingRequest(code, "Benchmark Phone"));
  const Vemora_V1_Envelope paired = phone.receiveEnvelope();
  if (!paired.pairing_result().success()) {
    throw std::runtime_error("pairing failed: " + paired.pairing_result().error_message());
  }
  phone.sendEnvelope(test::clientHello(Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  phone.receiveEnvelope();  // the host hello
  phone.receiveEnvelope();  // the host state that follows it

  Vemora_V1_Envelope move = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE, 0, 1);
  move.mutable_mouse_move()->set_dx(3);
  move.mutable_mouse_move()->set_dy(-2);
  std::uint64_t requestID = 100;
  const std::chrono::nanoseconds hostCpuBefore = host.hostCpuTime();
  for (auto _ : state) {
    move.set_request_id(++requestID);
    phone.sendEnvelope(move);
    const Vemora_V1_Envelope answer = phone.receiveEnvelope();
    if (answer.msg_type() != v1::MESSAGE_TYPE_ACK || answer.request_id() != requestID) {
      throw std::runtime_error("expected the acknowledgement of request " + std::to_string(requestID));
    }
  }
  const std::chrono::nanoseconds hostCpu = host.hostCpuTime() - hostCpuBefore;
  state.counters["host_cpu_ns"] =
      benchmark::Counter(static_cast<double>(hostCpu.count()), benchmark::Counter::kAvgIterations);
  host.stop();
}
BENCHMARK(BM_TlsCommandAcknowledgedRoundTrip)->UseRealTime();

// The floor under the benchmark above: the same TLS set-up (the host's own
// certificate and context), a frame of a mouse move's size out and one of an
// acknowledgement's size back, between two threads that do nothing else.
void BM_FloorBlockingTlsRoundTrip(benchmark::State& state) {
  test::TemporaryDirectory stateDirectory;
  const std::shared_ptr<asio::ssl::context> tls =
      makeTlsServerContext(HostIdentityStore(stateDirectory.path()).loadOrCreate());
  asio::io_context io(1);
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});

  std::array<std::uint8_t, 24> request{};
  std::array<std::uint8_t, 14> answer{};
  std::exception_ptr serverFailure;
  std::chrono::nanoseconds serverCpu{};
  // Answers every request until the client's close_notify.
  std::thread server([&] {
    try {
      BlockingTlsConnection connection(acceptor, tls->native_handle());
      std::array<std::uint8_t, 24> received{};
      const std::chrono::nanoseconds before = threadCpuTime();
      while (connection.readExactly(received)) connection.writeAll(answer);
      serverCpu = threadCpuTime() - before;
    } catch (...) {
      serverFailure = std::current_exception();
    }
  });
  {
    BlockingTlsConnection client(acceptor.local_endpoint().port());
    for (auto _ : state) {
      client.writeAll(request);
      if (!client.readExactly(answer)) throw std::runtime_error("the server closed the connection");
    }
    client.shutdown();
  }
  server.join();
  if (serverFailure) std::rethrow_exception(serverFailure);
  state.counters["server_cpu_ns"] =
      benchmark::Counter(static_cast<double>(serverCpu.count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FloorBlockingTlsRoundTrip)->UseRealTime();

}  // namespace
}  // namespace vemora::bench
