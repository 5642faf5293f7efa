#include "MacHostPlatform/linux/GLibContextWatch.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using ContextOwner = UniqueHandle<GMainContext, g_main_context_unref>;

// Long enough for any wake-up of a thread that polls to show; every run of the
// watch's thread is counted, so nothing here depends on timing beyond that.
constexpr auto kQuietSpell = 600ms;

// A pipe whose read end is a source in a GLib context, as a D-Bus connection's
// socket is: each byte written is read by one dispatch.
class PipeSource {
 public:
  explicit PipeSource(GMainContext* context) {
    if (::pipe2(ends_.data(), O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    source_ = g_unix_fd_source_new(ends_[0], G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(readAll), this, nullptr);
    g_source_attach(source_, context);
  }
  ~PipeSource() {
    g_source_destroy(source_);
    g_source_unref(source_);
    for (int end : ends_) ::close(end);
  }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  void write() { ASSERT_EQ(::write(ends_[1], "x", 1), 1); }

  int reads = 0;
  std::function<void()> onRead;

 private:
  static gboolean readAll(int fd, GIOCondition, gpointer data) {
    auto* self = static_cast<PipeSource*>(data);
    char byte = 0;
    while (::read(fd, &byte, 1) == 1) ++self->reads;
    if (self->onRead) self->onRead();
    return G_SOURCE_CONTINUE;
  }

  std::array<int, 2> ends_{};
  GSource* source_ = nullptr;
};

// The watch's thread sleeps while no descriptor has anything, wakes for one that
// has, and watches a descriptor that a dispatch added (a library's connection to
// a peer it has just met) from then on. Sources that come and go after each turn
// (connections moved to another context and back) wake nothing.
TEST(GLibContextWatch, TheThreadSleepsUntilADescriptorOfTheContextHasSomethingToRead) {
  asio::io_context io;
  ContextOwner context(g_main_context_new());
  PipeSource first(context.get());
  std::optional<PipeSource> added;
  first.onRead = [&] {
    if (!added) added.emplace(context.get());
  };
  auto watch =
      GLibContextWatch::make(io.get_executor(), context.get(), 1000, [&] { PipeSource passingThrough(context.get()); });
  watch->turnSoon();
  io.run_for(kQuietSpell);
  EXPECT_EQ(io.run_for(kQuietSpell), 0U) << "the thread woke with nothing to do";

  first.write();
  io.run_for(kQuietSpell);
  EXPECT_EQ(first.reads, 1);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(io.run_for(kQuietSpell), 0U) << "the thread woke with nothing to do";

  added->write();
  io.run_for(kQuietSpell);
  EXPECT_EQ(added->reads, 1) << "the descriptor added by a dispatch was not watched";
  EXPECT_EQ(first.reads, 1);
}

// A source ready at every look (a flood of events) is dispatched a bounded
// number of times before other work on the thread runs, then taken in to the end.
TEST(GLibContextWatch, AFloodWaitsBehindOtherWorkAfterEachTurnAndIsThenTakenInToTheEnd) {
  constexpr int kPerTurn = 1000;
  constexpr int kFlood = 5 * kPerTurn;
  asio::io_context io;
  ContextOwner context(g_main_context_new());
  int dispatches = 0;
  GSource* flood = g_idle_source_new();
  g_source_set_callback(
      flood,
      +[](gpointer count) -> gboolean {
        return ++*static_cast<int*>(count) < kFlood ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &dispatches, nullptr);
  g_source_attach(flood, context.get());
  g_source_unref(flood);
  auto watch = GLibContextWatch::make(io.get_executor(), context.get(), kPerTurn);

  watch->turnSoon();
  std::optional<int> seenByOtherWork;
  asio::post(io, [&] { seenByOtherWork = dispatches; });
  while (!seenByOtherWork) io.run_one();
  EXPECT_GT(*seenByOtherWork, 0);
  EXPECT_LE(*seenByOtherWork, kPerTurn) << "the flood held the thread";

  io.run_for(kQuietSpell);
  EXPECT_EQ(dispatches, kFlood);
  EXPECT_EQ(io.run_for(kQuietSpell), 0U) << "the thread woke with nothing to do";
}

// A timeout of the context's own (a D-Bus request's) is kept without anything
// else happening.
TEST(GLibContextWatch, ATimeoutOfTheContextIsDispatchedWhenDue) {
  asio::io_context io;
  ContextOwner context(g_main_context_new());
  bool fired = false;
  GSource* timeout = g_timeout_source_new(100);
  g_source_set_callback(
      timeout,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &fired, nullptr);
  g_source_attach(timeout, context.get());
  g_source_unref(timeout);
  auto watch = GLibContextWatch::make(io.get_executor(), context.get(), 1000);

  watch->turnSoon();
  io.run_for(2s);
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace vemora
