// The road of one pointer datagram through the host: opened and authenticated by
// the phone's UDP session, decoded, validated, and handed through the playout
// buffer (smoothing off, as by default) to the input service, which does nothing
// here. The buffer is an actor, so the full road includes the hop onto its strand
// and back.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Base/RandomBytes.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "BenchSupport.hpp"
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

  DatagramFeed() : key_(randomBytes(32)) {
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

  const Bytes& key() const { return key_; }
  const std::vector<Bytes>& datagrams() const { return datagrams_; }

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

// The floor under the road: what the cryptography and the decoding of one
// datagram cost by themselves, with a cipher context keyed once and only the
// nonce, the additional data and the tag set per datagram.
void BM_FloorAesGcmOpenAndParse(benchmark::State& state) {
  // header (1) | nonce (12) | tag (16) | ciphertext
  constexpr std::size_t kNonceOffset = 1;
  constexpr std::size_t kTagOffset = 13;
  constexpr std::size_t kCiphertextOffset = 29;
  DatagramFeed feed;
  UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, feed.key().data(), nullptr) != 1) {
    throw std::runtime_error("the cipher could not be keyed");
  }
  std::array<std::uint8_t, 256> plaintext{};
  std::size_t next = 0;
  for (auto _ : state) {
    const Bytes& datagram = feed.datagrams()[next];
    next = (next + 1) % feed.datagrams().size();
    const std::uint8_t* tag = datagram.data() + kTagOffset;
    const std::uint8_t* ciphertext = datagram.data() + kCiphertextOffset;
    const int ciphertextSize = static_cast<int>(datagram.size() - kCiphertextOffset);
    int written = 0;
    int finalBytes = 0;
    const bool opened =
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, nullptr, datagram.data() + kNonceOffset) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, datagram.data(), 1) == 1 &&
        EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext, ciphertextSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finalBytes) == 1;
    Vemora_V1_Envelope envelope;
    if (!opened || !envelope.ParseFromArray(plaintext.data(), written + finalBytes)) {
      throw std::runtime_error("the datagram did not open");
    }
    benchmark::DoNotOptimize(envelope);
  }
}
BENCHMARK(BM_FloorAesGcmOpenAndParse);

}  // namespace
}  // namespace vemora::bench
