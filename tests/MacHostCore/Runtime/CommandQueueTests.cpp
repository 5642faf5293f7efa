#include "MacHostCore/Runtime/CommandQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vemora {
namespace {

CommandQueue::Command command(std::uint64_t requestID) {
  Vemora_V1_Envelope envelope;
  envelope.set_request_id(requestID);
  return {envelope, [] { return true; }};
}

std::uint64_t requestIDOf(const std::optional<CommandQueue::Command>& taken) {
  return taken ? taken->envelope.request_id() : 0;
}

TEST(CommandQueue, ItsProcessorIsAskedForOnlyWhenNoneRunsAndTakesInOrderWithinTheLimit) {
  CommandQueue queue(3);
  CommandQueue::Pushed first = queue.push(command(1));
  EXPECT_EQ(first.result, EnqueueResult::enqueued);
  EXPECT_TRUE(first.startProcessor);
  EXPECT_TRUE(queue.processorStarted(TaskHandle()));
  EXPECT_EQ(requestIDOf(queue.take()), 1u);

  // While that command is handled, three more may wait; a fourth is refused and
  // the three stay. No second processor is asked for.
  for (std::uint64_t id = 2; id <= 4; ++id) {
    CommandQueue::Pushed pushed = queue.push(command(id));
    EXPECT_EQ(pushed.result, EnqueueResult::enqueued);
    EXPECT_FALSE(pushed.startProcessor);
  }
  EXPECT_EQ(queue.push(command(5)).result, EnqueueResult::dropped);
  EXPECT_EQ(requestIDOf(queue.take()), 2u);
  EXPECT_EQ(queue.push(command(6)).result, EnqueueResult::enqueued);
  for (std::uint64_t expected : {3u, 4u, 6u}) EXPECT_EQ(requestIDOf(queue.take()), expected);

  // The processor found nothing left and ended; the next command asks for another.
  EXPECT_EQ(queue.take(), std::nullopt);
  EXPECT_TRUE(queue.push(command(7)).startProcessor);
}

TEST(CommandQueue, FinishingDropsTheWaitingCommandsAndGivesTheRunningProcessor) {
  CommandQueue queue(8);
  queue.push(command(1));
  TaskHandle processor;
  ASSERT_TRUE(queue.processorStarted(processor));
  queue.take();
  queue.push(command(2));

  std::optional<TaskHandle> running = queue.finish();
  ASSERT_TRUE(running.has_value());
  processor.cancel();
  EXPECT_TRUE(running->isCancelled());
  EXPECT_EQ(queue.take(), std::nullopt);
  EXPECT_EQ(queue.push(command(3)).result, EnqueueResult::terminated);
  EXPECT_EQ(queue.finish(), std::nullopt);

  // A processor asked for before the end but starting after it handles nothing.
  CommandQueue other(8);
  ASSERT_TRUE(other.push(command(1)).startProcessor);
  other.finish();
  EXPECT_FALSE(other.processorStarted(TaskHandle()));
}

// One receiver pushes as fast as it can and starts a processor thread whenever
// asked to: every command is handled once, in order, and never by two
// processors at the same time.
TEST(CommandQueue, AReceiverAndTheProcessorsItStartsHandleEveryCommandOnceInOrder) {
  constexpr std::uint64_t commands = 20'000;
  CommandQueue queue(16);
  std::atomic<int> handling = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::uint64_t> handled;
  std::vector<std::thread> processors;
  for (std::uint64_t id = 1; id <= commands;) {
    CommandQueue::Pushed pushed = queue.push(command(id));
    if (pushed.result == EnqueueResult::dropped) {
      std::this_thread::yield();
      continue;
    }
    ++id;
    if (!pushed.startProcessor) continue;
    processors.emplace_back([&] {
      EXPECT_TRUE(queue.processorStarted(TaskHandle()));
      while (std::optional<CommandQueue::Command> next = queue.take()) {
        if (handling.fetch_add(1) != 0) overlapped = true;
        handled.push_back(next->envelope.request_id());
        handling.fetch_sub(1);
      }
    });
  }
  for (auto& processor : processors) processor.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(handled.size(), commands);
  for (std::uint64_t i = 0; i < commands; ++i) ASSERT_EQ(handled[i], i + 1);
}

}  // namespace
}  // namespace vemora
