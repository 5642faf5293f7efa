// The framed channel over real TLS on loopback: the test client plays the phone
// and writes well-formed or broken streams; the host's channel must frame,
// refuse and end exactly as the phone and the runtime expect.
#include "MacHostCore/Transport/PlainTcpChannel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "TransportTestSupport.hpp"
#include "support/AcceptQueue.hpp"
#include "support/Eventually.hpp"
#include "support/TlsClientHello.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::envelopeOfEncodedSize;
using test::expectHostError;
using test::expectSystemError;
using test::smallEnvelope;

Bytes frameHeader(std::uint32_t length) {
  Bytes header;
  DataUtilities::appendUInt32BE(length, header);
  return header;
}

Bytes frameOf(const Vemora_V1_Envelope& envelope) {
  const Bytes body = encodeMessage(envelope);
  Bytes frame = frameHeader(static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// A task that sends large frames one after another to a phone that reads none,
// until the socket's buffers are full and one frame is still going out: no frame
// has finished for a whole second (a slow but moving sender finishes one sooner).
struct StalledSender {
  std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
  TaskHandle task;
};

StalledSender sendUntilStalled(asio::any_io_executor executor, std::shared_ptr<HostRuntimeChannel> channel) {
  StalledSender stalled;
  stalled.task = spawnTask(std::move(executor), [channel, sent = stalled.sent](TaskHandle) -> asio::awaitable<void> {
    try {
      for (;;) {
        co_await channel->sendEnvelope(envelopeOfEncodedSize(500'000, 1));
        ++*sent;
      }
    } catch (const std::exception&) {
    }
  });
  int before = -1;
  int quietSamples = 0;
  while (quietSamples < 4) {
    std::this_thread::sleep_for(250ms);
    int now = stalled.sent->load();
    quietSamples = now == before ? quietSamples + 1 : 0;
    before = now;
  }
  return stalled;
}

class PlainTcpChannelTest : public test::ServerFixture {
 protected:
  void SetUp() override { start(); }
};

// Room for one connection not yet admitted.
class PlainTcpChannelOneStrangerTest : public test::ServerFixture {
 protected:
  void SetUp() override {
    strangerCapacity = 1;
    start();
  }

  // Another phone connects: accepted only once the one place is free.
  void connectTheNext() {
    asio::io_context phones;
    asio::ip::tcp::socket next(phones);
    next.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
    pool.run([&] { return nextChannel(); });
  }
};

TEST_F(PlainTcpChannelTest, TheLargestFrameCrossesInBothDirections) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    const Vemora_V1_Envelope largest = envelopeOfEncodedSize(PlainTcpChannel::maxMessageSize, 7);

    co_await client->sendEnvelope(largest);
    const Vemora_V1_Envelope received = co_await channel->receiveEnvelope();
    EXPECT_EQ(received.ByteSizeLong(), PlainTcpChannel::maxMessageSize);
    EXPECT_EQ(received.pairing_request().pairing_token(), largest.pairing_request().pairing_token());

    // The host's send completes only once the transport has taken the frame, so
    // the client reads while it runs.
    auto executor = co_await asio::this_coro::executor;
    auto send = [channel, largest](TaskHandle) { return channel->sendEnvelope(largest); };
    TaskHandle sending = spawnTask(executor, send);
    const Vemora_V1_Envelope echoed = co_await client->receiveEnvelope();
    EXPECT_EQ(echoed.request_id(), 7u);
    EXPECT_EQ(echoed.pairing_request().pairing_token(), largest.pairing_request().pairing_token());
    EXPECT_TRUE(co_await sending.finished().waitFor(10s));
  });
}

TEST_F(PlainTcpChannelTest, EmptyAndOversizedEnvelopesAreRefusedOnSendWithNothingWritten) {
  struct Case {
    Vemora_V1_Envelope envelope;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Vemora_V1_Envelope(), "Envelope too large: 0 bytes."},
      {envelopeOfEncodedSize(PlainTcpChannel::maxMessageSize + 1, 1), "Envelope too large: 1000001 bytes."},
  };
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    for (const Case& c : cases) {
      auto send = [channel, envelope = c.envelope] { return channel->sendEnvelope(envelope); };
      const HostError error = co_await expectHostError(send);
      EXPECT_EQ(error, HostError::protocolViolation(c.message));
    }
    // The stream is untouched: the next frame the phone sees is the next good one.
    co_await channel->sendEnvelope(smallEnvelope(3));
    EXPECT_EQ((co_await client->receiveEnvelope()).request_id(), 3u);
  });
}

TEST_F(PlainTcpChannelTest, LengthPrefixesOutsideTheLimitsAreRefused) {
  struct Case {
    std::uint32_t length;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, "Invalid envelope length: 0 bytes."},
      {PlainTcpChannel::maxMessageSize + 1, "Invalid envelope length: 1000001 bytes."},
      {0xFFFFFFFF, "Invalid envelope length: 4294967295 bytes."},
  };
  pool.run([&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      auto [client, channel] = co_await connect();
      co_await client->writeRaw(frameHeader(c.length));
      auto receive = [channel] { return channel->receiveEnvelope(); };
      const HostError error = co_await expectHostError(receive);
      EXPECT_EQ(error, HostError::protocolViolation(c.message));
      channel->close();
    }
  });
}

TEST_F(PlainTcpChannelTest, FramesSplitIntoSingleBytesOrPackedIntoOneWriteAreDecoded) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    const Bytes split = frameOf(envelopeOfEncodedSize(300, 1));
    for (std::uint8_t byte : split) co_await client->writeRaw(Bytes(1, byte));
    Bytes packed;
    for (std::uint64_t id : {2, 3, 4}) {
      const Bytes frame = frameOf(envelopeOfEncodedSize(100 * id, id));
      packed.insert(packed.end(), frame.begin(), frame.end());
    }
    co_await client->writeRaw(packed);

    for (std::uint64_t id : {1, 2, 3, 4}) {
      const Vemora_V1_Envelope received = co_await channel->receiveEnvelope();
      EXPECT_EQ(received.request_id(), id);
      EXPECT_EQ(received.ByteSizeLong(), id == 1 ? 300u : 100 * id);
    }
  });
}

TEST_F(PlainTcpChannelTest, ABodyThatIsNoEnvelopeFailsToDecodeAndIsConsumed) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    Bytes stream = frameHeader(3);
    stream.insert(stream.end(), {0xFF, 0xFF, 0xFF});
    const Bytes next = frameOf(smallEnvelope(9));
    stream.insert(stream.end(), next.begin(), next.end());
    co_await client->writeRaw(stream);

    bool decodingFailed = false;
    try {
      co_await channel->receiveEnvelope();
    } catch (const ProtobufDecodingError&) {
      decodingFailed = true;
    }
    EXPECT_TRUE(decodingFailed);
    EXPECT_EQ((co_await channel->receiveEnvelope()).request_id(), 9u);
  });
}

TEST_F(PlainTcpChannelTest, ConcurrentSendersEachPutOneWholeFrameOnTheWire) {
  constexpr std::uint64_t senders = 10;
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    auto executor = co_await asio::this_coro::executor;
    // Large frames take many TLS records and socket writes each. The phone reads
    // only once the first frame has filled the socket's buffers and the others
    // wait, so frames that were not kept whole would interleave.
    std::vector<TaskHandle> sending;
    for (std::uint64_t id = 0; id < senders; ++id) {
      auto send = [channel, id](TaskHandle) {
        return channel->sendEnvelope(envelopeOfEncodedSize(500'000, id, static_cast<std::uint8_t>(id)));
      };
      sending.push_back(spawnTask(executor, send));
    }
    co_await sleepFor(200ms, TaskHandle());
    std::set<std::uint64_t> seen;
    for (std::uint64_t i = 0; i < senders; ++i) {
      const Vemora_V1_Envelope received = co_await client->receiveEnvelope();
      const std::string& token = received.pairing_request().pairing_token();
      const auto filled = std::count(token.begin(), token.end(), static_cast<char>(received.request_id()));
      EXPECT_EQ(static_cast<std::size_t>(filled), token.size());
      seen.insert(received.request_id());
    }
    EXPECT_EQ(seen.size(), senders);
    for (TaskHandle& handle : sending) EXPECT_TRUE(co_await handle.finished().waitFor(10s));
  });
}

TEST_F(PlainTcpChannelTest, APeerThatEndsMidFrameEndsTheChannelAsAClosedConnection) {
  struct Case {
    const char* name;
    Bytes written;
    bool withCloseNotify;
  };
  Bytes halfBody = frameHeader(100);
  halfBody.resize(4 + 50, 0x08);
  const std::vector<Case> cases = {
      {"half a header, then TLS close", {0x00, 0x00}, true},
      {"half a body, then TLS close", halfBody, true},
      {"half a body, then the socket vanishes", halfBody, false},
      {"nothing, then the socket vanishes", {}, false},
  };
  pool.run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    for (const Case& c : cases) {
      auto [client, channel] = co_await connect();
      if (!c.written.empty()) co_await client->writeRaw(c.written);
      TaskHandle closing;
      if (c.withCloseNotify) {
        closing = spawnTask(executor, [client](TaskHandle) { return client->closeGracefully(); });
      } else {
        co_await client->vanish();
      }
      auto receive = [channel] { return channel->receiveEnvelope(); };
      const HostError error = co_await expectHostError(receive);
      EXPECT_EQ(error, HostError::transportUnavailable("TCP connection closed.")) << c.name;
      channel->close();
      if (c.withCloseNotify) {
        EXPECT_TRUE(co_await closing.finished().waitFor(10s)) << c.name;
      }
    }
  });
}

TEST_F(PlainTcpChannelTest, SendingToAVanishedPeerFailsWithAnErrorNotASignal) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    co_await client->vanish();
    // The first writes may still be taken by the kernel; once the peer's reset has
    // come back, a write would raise SIGPIPE were it not suppressed.
    auto sendUntilFailure = [channel]() -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) co_await channel->sendEnvelope(envelopeOfEncodedSize(65'536, 1));
    };
    const asio::error_code error = co_await expectSystemError(sendUntilFailure);
    EXPECT_TRUE(error == asio::error::broken_pipe || error == asio::error::connection_reset) << error.message();
  });
}

TEST_F(PlainTcpChannelTest, CloseEndsPendingAndLaterOperationsAndTheConnection) {
  test::Connection connection = pool.run([&]() { return connectAdmitted(); });
  std::shared_ptr<HostRuntimeChannel> channel = connection.channel;

  TaskHandle receiving = spawnTask(pool.executor(), [channel](TaskHandle) -> asio::awaitable<void> {
    auto receive = [channel] { return channel->receiveEnvelope(); };
    EXPECT_EQ(co_await expectSystemError(receive), asio::error::operation_aborted);
  });
  // From a thread that is not the pool's, twice.
  channel->close();
  channel->close();

  pool.run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await receiving.finished().waitFor(10s));
    auto send = [channel] { return channel->sendEnvelope(smallEnvelope(1)); };
    EXPECT_EQ(co_await expectSystemError(send), asio::error::operation_aborted);
    auto receive = [channel] { return channel->receiveEnvelope(); };
    EXPECT_EQ(co_await expectSystemError(receive), asio::error::operation_aborted);
    // The host says goodbye to TLS before it goes: the phone sees a clean end, not
    // a truncated stream.
    EXPECT_EQ(co_await connection.client->readUntilEnd(), asio::error_code(asio::error::eof));
  });
}

// A stranger closed while its TLS handshake is under way fails as a closed
// channel, whatever step the close met: one that meets the closed socket is
// refused by asio as a bad descriptor, which would read as a socket misused.
TEST_F(PlainTcpChannelTest, AStrangerClosedDuringItsHandshakeFailsAsClosedWhateverStepTheCloseMet) {
  const Bytes hello = test::tlsClientHello();
  constexpr std::size_t kFirstPart = 20;
  for (int i = 0; i < 50; ++i) {
    asio::io_context phones;
    asio::ip::tcp::socket phone(phones);
    phone.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
    std::shared_ptr<HostRuntimeChannel> channel = pool.run([&] { return nextChannel(); });
    TaskHandle receiving = spawnTask(pool.executor(), [channel, i](TaskHandle) -> asio::awaitable<void> {
      auto receive = [channel] { return channel->receiveEnvelope(); };
      EXPECT_EQ(co_await expectSystemError(receive), asio::error::operation_aborted) << "try " << i;
    });
    // TLS begins, reads a part and waits for the rest; the close comes as the rest
    // arrives, a little later each time.
    asio::write(phone, asio::buffer(hello.data(), kFirstPart));
    std::this_thread::sleep_for(300us);
    asio::write(phone, asio::buffer(hello.data() + kFirstPart, hello.size() - kFirstPart));
    std::this_thread::sleep_for(std::chrono::microseconds(i));
    channel->close();
    pool.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await receiving.finished().waitFor(10s)); });
  }
}

// What a stranger has shown, for whoever chooses which one to close: nothing
// until its first byte comes, whether or not the channel has read it yet;
// nothing more once closed.
TEST_F(PlainTcpChannelTest, APeerHasSentSomethingFromItsFirstByteUntilItsChannelCloses) {
  asio::io_context phones;
  asio::ip::tcp::socket quietPhone(phones);
  quietPhone.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
  std::shared_ptr<HostRuntimeChannel> quiet = pool.run([&] { return nextChannel(); });
  test::Connection spoken = pool.run([&]() { return connect(); });
  EXPECT_FALSE(quiet->hasSentAnything());

  // Every byte the phone sent has been read.
  pool.run([&]() -> asio::awaitable<void> {
    co_await spoken.client->sendEnvelope(smallEnvelope(1));
    co_await spoken.channel->receiveEnvelope();
  });
  EXPECT_TRUE(spoken.channel->hasSentAnything());
  // One byte, which the channel may not have read yet.
  asio::write(quietPhone, asio::buffer(Bytes{0x16}));
  EXPECT_TRUE(test::eventually([&] { return quiet->hasSentAnything(); }));

  quiet->close();
  EXPECT_TRUE(test::eventually([&] { return !quiet->hasSentAnything(); }));
}

// A goodbye that has left ends the close's time bound with it.
TEST_F(PlainTcpChannelTest, WhatWasSentBeforeTheCloseArrivesAndThenTheStreamEndsCleanly) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connectAdmitted();
    co_await channel->sendEnvelope(smallEnvelope(7));
    channel->close();
    EXPECT_EQ((co_await client->receiveEnvelope()).request_id(), 7u);
    EXPECT_EQ(co_await client->readUntilEnd(), asio::error_code(asio::error::eof));
  });
  EXPECT_TRUE(closeTimeline.waitForSleepers(0));
}

// A close that comes while a frame is going out lets the frame finish, and the
// goodbye follows it.
TEST_F(PlainTcpChannelTest, ACloseDuringAWriteLetsTheFrameFinishAndThenEndsTheStreamCleanly) {
  test::Connection connection = pool.run([&]() { return connectAdmitted(); });
  std::shared_ptr<HostRuntimeChannel> channel = connection.channel;
  // The phone reads nothing yet.
  StalledSender stalled = sendUntilStalled(pool.executor(), channel);
  const int before = stalled.sent->load();
  channel->close();
  pool.run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < before; ++i) co_await connection.client->receiveEnvelope();
    EXPECT_TRUE(co_await stalled.task.finished().waitFor(10s));
    // Every frame whole, the one under way at the close included, then a clean end.
    EXPECT_GT(stalled.sent->load(), before);
    for (int i = before; i < stalled.sent->load(); ++i) co_await connection.client->receiveEnvelope();
    EXPECT_EQ(co_await connection.client->readUntilEnd(), asio::error_code(asio::error::eof));
  });
}

// The goodbye is bounded: a phone that has stopped reading cannot keep the
// connection, or a send waiting on it, alive beyond closeNotifyTimeout.
TEST_F(PlainTcpChannelTest, APeerThatStoppedReadingIsCutOffWhenTheCloseBoundHasPassed) {
  test::Connection connection = pool.run([&]() { return connectAdmitted(); });
  std::shared_ptr<HostRuntimeChannel> channel = connection.channel;
  StalledSender stalled = sendUntilStalled(pool.executor(), channel);
  channel->close();
  ASSERT_TRUE(closeTimeline.waitForSleepers(1));
  closeTimeline.advance(PlainTcpChannel::closeNotifyTimeout - 1ns);
  EXPECT_EQ(closeTimeline.pendingSleepers(), 1u) << "the bound ended early";
  EXPECT_FALSE(stalled.task.isFinished()) << "the connection was cut before its bound";

  closeTimeline.advance(1ns);
  pool.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await stalled.task.finished().waitFor(10s)); });
}

// A stranger is owed no goodbye: its close cuts it at once, a frame going out
// included, with no bound to wait out, and its place is free for the next.
TEST_F(PlainTcpChannelOneStrangerTest, AStrangerIsCutAtOnceAndItsPlaceFreedForTheNext) {
  test::Connection connection = pool.run([&]() { return connect(); });
  StalledSender stalled = sendUntilStalled(pool.executor(), connection.channel);
  connection.channel->close();
  pool.run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await stalled.task.finished().waitFor(10s));
    // Whatever it had read, the phone sees a cut, not a clean end.
    EXPECT_NE(co_await connection.client->readUntilEnd(), asio::error_code(asio::error::eof));
  });
  EXPECT_EQ(closeTimeline.pendingSleepers(), 0u) << "a close bound is running";

  connectTheNext();
}

// A stranger that was answered (a refusal) reads the answer and then a clean end,
// and is still closed at once: no bound to wait out, its place free for the next.
TEST_F(PlainTcpChannelOneStrangerTest, AnAnsweredStrangerGetsAGoodbyeAndIsClosedAtOnce) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connect();
    co_await channel->sendEnvelope(smallEnvelope(5));
    channel->close();
    EXPECT_EQ((co_await client->receiveEnvelope()).request_id(), 5u);
    EXPECT_EQ(co_await client->readUntilEnd(), asio::error_code(asio::error::eof));
  });
  EXPECT_EQ(closeTimeline.pendingSleepers(), 0u) << "a close bound is running";

  connectTheNext();
}

}  // namespace
}  // namespace vemora
