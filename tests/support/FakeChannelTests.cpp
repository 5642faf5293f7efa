// The fake channel is shared by many later tests; these pin down what they rely on.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Base/HostError.hpp"
#include "support/FakeChannel.hpp"

namespace vemora {
namespace {

using test::FakeChannel;

// These tests read back only the request ID, which tells the envelopes apart.
Vemora_V1_Envelope envelopeWithRequestID(std::uint64_t requestID) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(kProtocolVersion);
  envelope.set_request_id(requestID);
  return envelope;
}

// Receives until the stream fails, then once more; describes what came.
asio::awaitable<std::vector<std::string>> receiveUntilFailedTwice(std::shared_ptr<FakeChannel> channel) {
  std::vector<std::string> seen;
  int failures = 0;
  // It keeps receiving after the first failure so that a test sees the stream keep failing instead
  // of handing out a later envelope.
  while (failures < 2) {
    try {
      const Vemora_V1_Envelope envelope = co_await channel->receiveEnvelope();
      seen.push_back("envelope " + std::to_string(envelope.request_id()));
    } catch (const std::exception& error) {
      seen.push_back(std::string("error ") + error.what());
      ++failures;
    }
  }
  co_return seen;
}

asio::awaitable<void> send(std::shared_ptr<FakeChannel> channel, std::uint64_t requestID) {
  co_await channel->sendEnvelope(envelopeWithRequestID(requestID));
}

asio::awaitable<std::uint64_t> takeNextSent(std::shared_ptr<FakeChannel> channel) {
  const Vemora_V1_Envelope envelope = co_await channel->nextSent();
  co_return envelope.request_id();
}

template <class T>
T resultWithin(std::future<T>& future) {
  // Ten seconds bounds each wait, so a wake that never comes fails the test instead of hanging it.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("no result");
  return future.get();
}

TEST(FakeChannelTest, ReceivesPushedEnvelopesInOrderThenTheStreamEndForGood) {
  asio::io_context io;
  auto channel = std::make_shared<FakeChannel>();
  auto seen = asio::co_spawn(io, receiveUntilFailedTwice(channel), asio::use_future);
  // Runs the receiver until it waits, with nothing pushed yet.
  io.poll();
  EXPECT_FALSE(channel->hasSentAnything());
  channel->pushEnvelope(envelopeWithRequestID(1));
  EXPECT_TRUE(channel->hasSentAnything());
  // Delivers envelope 1; the receiver then waits again.
  io.poll();
  // Both are pushed before the io_context runs, so envelope 2 comes out ahead of the failure: the
  // queue is drained first.
  channel->pushEnvelope(envelopeWithRequestID(2));
  channel->endStream();
  io.run();
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"envelope 1", "envelope 2", "error TCP connection closed.",
                                                  "error TCP connection closed."}));
}

TEST(FakeChannelTest, WaitsAreWokenFromOtherThreads) {
  asio::io_context io;
  auto channel = std::make_shared<FakeChannel>();
  // The runner starts before anything is spawned, so without the guard its run() could return at
  // once for lack of work.
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto seen = asio::co_spawn(io, receiveUntilFailedTwice(channel), asio::use_future);
  auto sent = asio::co_spawn(io, takeNextSent(channel), asio::use_future);
  // Pushed from the test's thread while the receiver waits on the runner's, so the wake crosses
  // threads.
  channel->pushEnvelope(envelopeWithRequestID(7));
  auto sending = asio::co_spawn(io, send(channel, 8), asio::use_future);
  // Recording envelope 8 wakes the waiting nextSent.
  EXPECT_EQ(resultWithin(sent), 8u);
  channel->failReceives(std::make_exception_ptr(std::runtime_error("reset")));
  EXPECT_EQ(resultWithin(seen), (std::vector<std::string>{"envelope 7", "error reset", "error reset"}));
  // Once the guard is dropped, run() returns after the finished coroutines, and the thread can be
  // joined.
  work.reset();
  runner.join();
}

TEST(FakeChannelTest, BlockedSendsWaitUntilReleasedAndFailedSendsThrow) {
  asio::io_context io;
  auto channel = std::make_shared<FakeChannel>();
  channel->blockSends();
  auto held = asio::co_spawn(io, send(channel, 1), asio::use_future);
  // The attempt is counted on entry although the send is still waiting.
  io.poll();
  EXPECT_EQ(channel->sendAttempts(), 1u);
  EXPECT_TRUE(channel->sentEnvelopes().empty());

  channel->releaseSends();
  io.run();
  EXPECT_NO_THROW(held.get());
  ASSERT_EQ(channel->sentEnvelopes().size(), 1u);

  channel->failSends(std::make_exception_ptr(HostError::transportUnavailable("write failed")));
  auto failed = asio::co_spawn(io, send(channel, 2), asio::use_future);
  // The earlier run() stopped the io_context when it ran out of work; without restart() the next
  // run() would return at once.
  io.restart();
  io.run();
  EXPECT_THROW(failed.get(), HostError);
  EXPECT_EQ(channel->sentEnvelopes().size(), 1u);
  // A failed send counts as an attempt but is not recorded.
  EXPECT_EQ(channel->sendAttempts(), 2u);
}

TEST(FakeChannelTest, CloseEndsPendingAndLaterOperations) {
  asio::io_context io;
  auto channel = std::make_shared<FakeChannel>();
  // Blocked, so that send 2 is still pending when the channel closes.
  channel->blockSends();
  channel->pushEnvelope(envelopeWithRequestID(1));
  auto seen = asio::co_spawn(io, receiveUntilFailedTwice(channel), asio::use_future);
  auto held = asio::co_spawn(io, send(channel, 2), asio::use_future);
  auto taken = asio::co_spawn(io, takeNextSent(channel), asio::use_future);
  // The receiver has taken envelope 1 and waits again; the send and nextSent wait too.
  io.poll();

  channel->close();
  // A repeated close() is counted, not rejected.
  channel->close();
  io.run();
  EXPECT_TRUE(channel->isClosed());
  // Closing clears it, although the phone had pushed an envelope.
  EXPECT_FALSE(channel->hasSentAnything());
  EXPECT_EQ(channel->closeCount(), 2);
  const auto received = seen.get();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], "envelope 1");
  // Both later receives fail with the same operation_aborted error.
  EXPECT_EQ(received[1], received[2]);
  EXPECT_THROW(held.get(), asio::system_error);
  // Nothing was ever recorded, so nextSent throws its runtime_error instead of the closed error.
  EXPECT_THROW(taken.get(), std::runtime_error);
  EXPECT_TRUE(channel->sentEnvelopes().empty());
}

}  // namespace
}  // namespace vemora
