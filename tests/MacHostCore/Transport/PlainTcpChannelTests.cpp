// The framed channel over real TLS on loopback: the test client plays the phone
// and writes well-formed or broken streams; the host's channel must frame,
// refuse and end exactly as the phone and the runtime expect.
#include "MacHostCore/Transport/PlainTcpChannel.hpp"

#include <sys/resource.h>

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

// The CPU time this process has used.
std::chrono::microseconds processCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

class PlainTcpChannelTest : public test::ServerFixture {
 protected:
  void SetUp() override { start(); }
};

// A gate that counts its questions and lets a stranger begin TLS only once told.
class PlainTcpChannelGatedTest : public test::ServerFixture {
 protected:
  void SetUp() override {
    tlsGate = [this](const StrangerLimit::Slot& stranger) {
      ++asked;
      askedSlot = &stranger;
      return admit.load();
    };
    start();
  }

  std::atomic<int> asked{0};
  std::atomic<const StrangerLimit::Slot*> askedSlot{nullptr};
  std::atomic<bool> admit{false};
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

// An admitted phone's frames may be as long as any; a stranger's only as long as
// a phone's first messages could need.
TEST_F(PlainTcpChannelTest, TheLargestFrameCrossesInBothDirections) {
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, channel] = co_await connectAdmitted();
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

// A stranger's, before its body is read: only the header was sent.
TEST_F(PlainTcpChannelTest, LengthPrefixesOutsideTheLimitsAreRefused) {
  struct Case {
    std::uint32_t length;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, "Invalid envelope length: 0 bytes."},
      {PlainTcpChannel::maxStrangerMessageSize + 1, "Invalid envelope length: 16385 bytes."},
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
// until its first TLS record is whole, however much of it came, and a record
// that stalls halfway wakes nothing; from then on the time it was last heard
// moves with what it sends; nothing once its channel is closed.
TEST_F(PlainTcpChannelTest, APeerHasSentAnythingOnceItsFirstTlsRecordIsWholeUntilItsChannelCloses) {
  const Bytes hello = test::tlsClientHello();
  asio::io_context phones;
  asio::ip::tcp::socket phone(phones);
  phone.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
  std::shared_ptr<HostRuntimeChannel> channel = pool.run([&] { return nextChannel(); });
  const auto accepted = channel->waitingSince();
  EXPECT_FALSE(channel->hasSentAnything());

  const auto cpuBefore = processCpuTime();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, hello.size() - 1}}) {
    asio::write(phone, asio::buffer(hello.data() + from, to - from));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(channel->hasSentAnything()) << to << " of " << hello.size() << " bytes";
    EXPECT_EQ(channel->waitingSince(), accepted);
  }
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  EXPECT_LT(processCpuTime() - cpuBefore, wall / 4) << "a stalled record kept the host busy";

  asio::write(phone, asio::buffer(hello.data() + hello.size() - 1, 1));
  EXPECT_TRUE(test::eventually([&] { return channel->hasSentAnything(); }));
  EXPECT_GT(channel->waitingSince(), accepted + 400ms);
  channel->close();
  EXPECT_TRUE(test::eventually([&] { return !channel->hasSentAnything(); }));

  // A phone past its handshake, heard again when its message comes.
  test::Connection spoken = pool.run([&]() { return connect(); });
  TaskHandle receiving = spawnTask(pool.executor(), [channel = spoken.channel](TaskHandle) -> asio::awaitable<void> {
    co_await channel->receiveEnvelope();
  });
  std::this_thread::sleep_for(200ms);
  const auto waiting = spoken.channel->waitingSince();
  pool.run([&]() -> asio::awaitable<void> {
    co_await spoken.client->sendEnvelope(smallEnvelope(1));
    EXPECT_TRUE(co_await receiving.finished().waitFor(10s));
  });
  EXPECT_TRUE(spoken.channel->hasSentAnything());
  EXPECT_GT(spoken.channel->waitingSince(), waiting);
}

// A first record that is no TLS handshake's ends the stranger before any TLS
// state is made for it.
TEST_F(PlainTcpChannelTest, AFirstRecordThatIsNoTlsHandshakeIsRefused) {
  struct Case {
    const char* name;
    Bytes written;
  };
  const std::string http = "GET / HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"an HTTP request", Bytes(http.begin(), http.end())},
      {"an alert", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28}},
      {"a handshake record longer than any", {0x16, 0x03, 0x01, 0x40, 0x01}},
      {"an empty handshake record", {0x16, 0x03, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    asio::io_context phones;
    asio::ip::tcp::socket phone(phones);
    phone.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
    std::shared_ptr<HostRuntimeChannel> channel = pool.run([&] { return nextChannel(); });
    asio::write(phone, asio::buffer(c.written));
    pool.run([&]() -> asio::awaitable<void> {
      auto receive = [channel] { return channel->receiveEnvelope(); };
      const HostError error = co_await expectHostError(receive);
      EXPECT_EQ(error, HostError::protocolViolation("The connection did not begin with a TLS handshake.")) << c.name;
    });
    EXPECT_FALSE(channel->hasSentAnything()) << c.name;
    channel->close();
  }
}

// The gate is asked once a stranger's first record is whole, never before; one
// it refuses fails as closed, without a handshake.
TEST_F(PlainTcpChannelGatedTest, TheGateIsAskedOnceTheFirstRecordIsWholeAndARefusalEndsTheHandshake) {
  const Bytes hello = test::tlsClientHello();
  asio::io_context phones;
  asio::ip::tcp::socket phone(phones);
  phone.connect({asio::ip::make_address("127.0.0.1"), server.tcpPort()});
  std::shared_ptr<HostRuntimeChannel> channel = pool.run([&] { return nextChannel(); });
  asio::write(phone, asio::buffer(hello.data(), hello.size() - 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(asked, 0);

  asio::write(phone, asio::buffer(hello.data() + hello.size() - 1, 1));
  pool.run([&]() -> asio::awaitable<void> {
    auto receive = [channel] { return channel->receiveEnvelope(); };
    EXPECT_EQ(co_await expectSystemError(receive), asio::error::operation_aborted);
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(askedSlot.load(), slot(0).get());
  channel->close();

  admit = true;
  pool.run([&]() -> asio::awaitable<void> {
    auto [client, admitted] = co_await connect();
    co_await client->sendEnvelope(smallEnvelope(4));
    EXPECT_EQ((co_await admitted->receiveEnvelope()).request_id(), 4u);
  });
  EXPECT_EQ(asked, 2);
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
