// The road of one pointer datagram through the host: opened and authenticated by
// the phone's UDP session, decoded, validated, and handed through the playout
// buffer (smoothing off, as by default) to the input service, which does nothing
// here. The buffer is an actor, so the full road includes the hop onto its strand
// and back.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "support/TestPhone.hpp"
#include "support/UdpDatagramSealer.hpp"

namespace vemora::bench {
namespace {

// Sealed mouse moves with rising sequence numbers. A session's replay window
// accepts each only once, so when the batch is used up a fresh session with the
// same key takes it again, outside the timed part.
class DatagramFeed {
 public:
  static constexpr std::uint64_t kBatchSize = 4096;

  DatagramFeed() : key_(DataUtilities::randomBytes(32)) {
    for (std::uint64_t sequence = 1; sequence <= kBatchSize; ++sequence) {
      Vemora_V1_Envelope envelope = test::phoneEnvelope(v1::MESSAGE_TYPE_MOUSE_MOVE);
      envelope.set_timestamp_ms(1'700'000'000'000 + sequence);
      auto* move = envelope.mutable_mouse_move();
      move->set_dx(3);
      move->set_dy(-2);
      move->set_client_ts(1'700'000'000'000 + sequence);
      move->set_seq(sequence);
      datagrams_.push_back(test::sealUdpDatagram(key_, kNoncePrefix, sequence, envelope));
    }
    session_ = std::make_unique<UdpSession>(key_, kNoncePrefix);
  }

  Vemora_V1_Envelope openNext(benchmark::State& state) {
    if (next_ == datagrams_.size()) {
      state.PauseTiming();
      session_ = std::make_unique<UdpSession>(key_, kNoncePrefix);
      next_ = 0;
      state.ResumeTiming();
    }
    Vemora_V1_Envelope envelope = session_->open(datagrams_[next_++]);
    validateEnvelope(envelope);
    return envelope;
  }

 private:
  inline static const Bytes kNoncePrefix{0xA1, 0xB2, 0xC3, 0xD4};
  Bytes key_;
  std::vector<Bytes> datagrams_;
  std::unique_ptr<UdpSession> session_;
  std::size_t next_ = 0;
};

void BM_UdpOpenDecodeValidate(benchmark::State& state) {
  DatagramFeed feed;
  for (auto _ : state) benchmark::DoNotOptimize(feed.openNext(state));
}
BENCHMARK(BM_UdpOpenDecodeValidate);

void BM_UdpPlayoutPassThrough(benchmark::State& state) {
  runOnThisThread([&]() -> asio::awaitable<void> {
    auto playout = InputPlayoutBuffer::make(co_await asio::this_coro::executor, std::make_shared<NoOpInput>(), {});
    std::uint64_t clientTime = 1'700'000'000'000;
    for (auto _ : state) co_await playout->enqueue(BufferedInput::mouse(3, -2), ++clientTime);
  });
}
BENCHMARK(BM_UdpPlayoutPassThrough);

void BM_UdpDatagramToInjection(benchmark::State& state) {
  DatagramFeed feed;
  runOnThisThread([&]() -> asio::awaitable<void> {
    auto playout = InputPlayoutBuffer::make(co_await asio::this_coro::executor, std::make_shared<NoOpInput>(), {});
    for (auto _ : state) {
      Vemora_V1_Envelope envelope = feed.openNext(state);
      const auto& move = envelope.mouse_move();
      co_await playout->enqueue(BufferedInput::mouse(move.dx(), move.dy()), move.client_ts());
    }
  });
}
BENCHMARK(BM_UdpDatagramToInjection);

}  // namespace
}  // namespace vemora::bench
