/*
 * Checks the placeholder platform services that the headless host runs with. Each service call
 * writes exactly one log line through the callback given to `placeholderServices`. The bench
 * collects those lines under a mutex, because the callback runs on the pool's I/O thread while
 * `takeLines` runs on the test thread. Each test runs its coroutine on that pool, then compares
 * the lines in order.
 */
#include "HeadlessHost/PlaceholderServices.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Base/HostError.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using Lines = std::vector<std::string>;

struct PlaceholderBench {
  PlaceholderBench() {
    // Each log line reaches this lambda. The lock pairs with the one in `takeLines`.
    services = placeholderServices([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  Lines takeLines() {
    std::lock_guard lock(mutex);
    // Swaps in an empty list, so each call returns only the lines logged since the previous call.
    return std::exchange(lines, {});
  }
  template <class Body>
  auto run(Body body) {
    // The tests call `takeLines` after this returns and expect every line from the body to be
    // there already.
    return pool.run(std::move(body));
  }

  std::mutex mutex;
  Lines lines;
  HostPlatformServices services;
  // Members are destroyed in reverse order, so the pool, declared last, goes first, before the
  // services, lines and mutex that its callbacks use.
  test::IoThreadPool pool{1};
};

// Typed text and clipboard text show up only as a byte count: "hunter2" gives 7, and "secret "
// plus two escaped bytes gives 9. The key line carries the action and modifiers but not the key
// code.
TEST(PlaceholderServices, EachCallIsOneLineAndWhatThePhoneTypesIsNeverLogged) {
  PlaceholderBench bench;
  const HostPlatformServices& s = bench.services;
  bench.run([&]() -> asio::awaitable<void> {
    co_await s.input->moveMouse(3, -4);
    co_await s.input->scroll(0, 12);
    co_await s.input->mouse(HostMouseButton::left, HostButtonAction::double_);
    co_await s.input->key(0x04, HostKeyAction::down, HostKeyModifiers::shift | HostKeyModifiers::meta);
    co_await s.input->text("hunter2", TaskHandle());
    co_await s.input->mediaKey(HostMediaAction::mute());
    co_await s.input->releaseHeldInput();
    co_await s.clipboard->setText("secret \xC3\xA4");
    co_await s.browser->perform(HostBrowserAction::newTab);
    co_await s.media->perform(HostMediaAction::setVolume(40));
    co_await s.system->perform(HostSystemAction::lock, 5, true, TaskHandle());
  });
  EXPECT_EQ(bench.takeLines(), (Lines{
                                   "placeholder.input.moveMouse(3,-4)",
                                   "placeholder.input.scroll(0,12)",
                                   "placeholder.input.mouse(left,double)",
                                   "placeholder.input.key(down,modifiers=9)",
                                   "placeholder.input.text(length=7)",
                                   "placeholder.input.mediaKey(mute)",
                                   "placeholder.input.releaseHeldInput()",
                                   "placeholder.clipboard.setText(length=9)",
                                   "placeholder.browser.perform(newTab)",
                                   "placeholder.media.perform(setVolume(40))",
                                   "placeholder.system.perform(lock,5,true)",
                               }));
}

// The clipboard starts empty and reads as none, not "". "h" plus two escaped bytes plus "llo" is 6
// bytes, so a limit of 6 returns the text and 5 throws. An empty text read with a limit of 0
// returns "". The refused read still logs a line.
TEST(PlaceholderServices, TheClipboardKeepsItsTextAndRefusesTextOverTheLimit) {
  PlaceholderBench bench;
  auto clipboard = bench.services.clipboard;
  bench.run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await clipboard->getText(100), std::nullopt);
    co_await clipboard->setText("h\xC3\xA9llo");
    EXPECT_EQ(co_await clipboard->getText(6), "h\xC3\xA9llo");
    try {
      co_await clipboard->getText(5);
      ADD_FAILURE() << "a text over the limit was returned";
    } catch (const HostError& error) {
      EXPECT_EQ(error, HostError::operationFailed("Clipboard text exceeds 5 bytes."));
    }
    co_await clipboard->setText("");
    EXPECT_EQ(co_await clipboard->getText(0), "");
  });
  EXPECT_EQ(bench.takeLines(),
            (Lines{"placeholder.clipboard.getText(maxBytes=100)", "placeholder.clipboard.setText(length=6)",
                   "placeholder.clipboard.getText(maxBytes=6)", "placeholder.clipboard.getText(maxBytes=5)",
                   "placeholder.clipboard.setText(length=0)", "placeholder.clipboard.getText(maxBytes=0)"}));
}

// The app catalog is empty, so each lookup by id throws the same not-found error. Each of the four
// calls gets its own pass through the try block so that every call is checked.
TEST(PlaceholderServices, NoAppsNoMediaAndAnUnlockedHost) {
  PlaceholderBench bench;
  const HostPlatformServices& s = bench.services;
  bench.run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await s.apps->list(true)).empty());
    EXPECT_TRUE((co_await s.apps->list(false, true)).empty());
    const HostError notFound = HostError::operationFailed("App not found: org.example.Editor");
    for (int call = 0; call < 4; ++call) {
      try {
        if (call == 0) co_await s.apps->icon("org.example.Editor", 64);
        if (call == 1) co_await s.apps->launch("org.example.Editor");
        if (call == 2) co_await s.apps->activate("org.example.Editor");
        if (call == 3) co_await s.apps->close("org.example.Editor", false);
        ADD_FAILURE() << "call " << call << " found an app in an empty catalog";
      } catch (const HostError& error) {
        EXPECT_EQ(error, notFound);
      }
    }
    EXPECT_EQ(co_await s.media->state(), HostMediaState{});
    AsyncStream<HostMediaState> updates = s.media->stateUpdates();
    // The update stream ends at once, without yielding a state.
    EXPECT_EQ(co_await updates.next(), std::nullopt);
  });
  // This call runs outside the pool, and it adds no line to the log checked below.
  EXPECT_EQ(s.lockState->currentState(), HostLockState::unlocked);
  EXPECT_EQ(bench.takeLines(),
            (Lines{"placeholder.apps.list(true)", "placeholder.apps.list(false,true)",
                   "placeholder.apps.icon(org.example.Editor,64)", "placeholder.apps.launch(org.example.Editor)",
                   "placeholder.apps.activate(org.example.Editor)", "placeholder.apps.close(org.example.Editor,false)",
                   "placeholder.media.state()", "placeholder.media.stateUpdates()"}));
}

}  // namespace
}  // namespace vemora
