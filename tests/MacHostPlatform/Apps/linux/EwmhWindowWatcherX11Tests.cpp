// The window watcher on a display of the test's own (Xvfb with openbox): what a
// user does to a window (opening, renaming, focusing, minimising, closing it)
// reaches the watcher through the X server's events, without anyone asking, and
// a display that goes away ends the watch, not the process.
#include "MacHostPlatform/Apps/linux/EwmhWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "Base/Async/PlatformThread.hpp"
#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/DisplayVariable.hpp"
#include "support/X11TestWindow.hpp"  // last: X11's macros

#include <X11/Xatom.h>

namespace vemora {
namespace {

constexpr const char* watchedClass = "VemoraWatched";

class EwmhWindowWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<test::PrivateDisplay>();
    if (!display_->answering() || !display_->startWindowManager()) {
      if (test::testDesktopRequired()) FAIL() << "Xvfb or openbox did not start";
      GTEST_SKIP() << "Xvfb or openbox is missing";
    }
    variable_ = std::make_unique<test::DisplayVariable>(display_->name());
  }

  // Runs `fn` on the watcher's thread and waits for it.
  template <class Fn>
  auto onWatcherThread(Fn fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(thread_.executor(), [&task] { task(); });
    return result.get();
  }
  void TearDown() override {
    // The watch ends on its own thread, before the display it watches.
    onWatcherThread([this] { watcher_.reset(); });
  }

  std::optional<EwmhDesktop> lastReported() {
    std::lock_guard lock(mutex_);
    return reported_.empty() ? std::nullopt : reported_.back();
  }
  std::size_t reports() {
    std::lock_guard lock(mutex_);
    return reported_.size();
  }
  // The watched test window as last reported, if the report holds it.
  std::optional<EwmhWindow> reportedWindow(unsigned long id) {
    auto desktop = lastReported();
    if (!desktop) return std::nullopt;
    for (const auto& window : desktop->windows) {
      if (window.id == id) return window;
    }
    return std::nullopt;
  }
  test::CommandResult onDisplay(const std::string& command) {
    return test::runCommand("DISPLAY=" + display_->name() + " " + command + " 2>/dev/null");
  }

  std::unique_ptr<test::PrivateDisplay> display_;
  std::unique_ptr<test::DisplayVariable> variable_;
  std::mutex mutex_;
  std::vector<std::optional<EwmhDesktop>> reported_;
  PlatformThread thread_{"WatcherTest"};
  std::unique_ptr<EwmhWindowWatcher> watcher_ =
      std::make_unique<EwmhWindowWatcher>(thread_.executor(), [this](const std::optional<EwmhDesktop>& desktop) {
        std::lock_guard lock(mutex_);
        reported_.push_back(desktop);
      });
};

TEST_F(EwmhWindowWatcherTest, WhatAUserDoesToAWindowIsReportedWithoutBeingAskedFor) {
  EwmhDesktop first = onWatcherThread([this] { return watcher_->desktop(); });
  EXPECT_TRUE(first.windows.empty()) << "a fresh display shows no client window";

  display_->startClient({"xterm", "-class", watchedClass});
  unsigned long id = 0;
  ASSERT_TRUE(test::eventually([&] {
    auto desktop = lastReported();
    for (const auto& window : desktop ? desktop->windows : std::vector<EwmhWindow>{}) {
      if (window.className == watchedClass) id = window.id;
    }
    return id != 0;
  })) << "the opened window is reported";
  auto opened = reportedWindow(id);
  EXPECT_EQ(opened->instanceName, "xterm");
  EXPECT_TRUE(opened->pid.has_value()) << "its properties are read whole";
  EXPECT_TRUE(opened->inTaskbar);
  std::string window = std::to_string(id);

  struct Step {
    std::string command;
    std::function<bool()> seen;
    const char* what;
  };
  const std::vector<Step> steps = {
      {"xprop -id " + window + " -f WM_CLASS 8s -set WM_CLASS renamed",
       [&] { return reportedWindow(id) && reportedWindow(id)->instanceName == "renamed"; }, "a renamed class"},
      {"xdotool windowactivate " + window, [&] { return lastReported() && lastReported()->activeWindow == id; },
       "the focus"},
      {"xdotool windowminimize " + window, [&] { return reportedWindow(id) && reportedWindow(id)->hidden; },
       "minimising"},
      {"xprop -id " + window + " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_UTILITY",
       [&] { return reportedWindow(id) && !reportedWindow(id)->inTaskbar; }, "a type no taskbar shows"},
  };
  for (const auto& step : steps) {
    onDisplay(step.command);
    EXPECT_TRUE(test::eventually(step.seen)) << step.what << " is reported";
  }
  EwmhWindowReader reader;
  EXPECT_EQ(lastReported()->windows, reader.clientWindows()) << "what the events told is what a fresh read finds";

  // Events come in order: once the rename after it is reported, a change that
  // leaves the desktop as it was has been taken in, without a report of its own.
  std::size_t before = reports();
  onDisplay("xprop -root -f VEMORA_UNRELATED 8s -set VEMORA_UNRELATED x");
  onDisplay("xprop -id " + window + " -f WM_CLASS 8s -set WM_CLASS again");
  ASSERT_TRUE(test::eventually([&] { return reportedWindow(id) && reportedWindow(id)->instanceName == "again"; }));
  EXPECT_EQ(reports(), before + 1);

  onDisplay("xdotool windowkill " + window);
  EXPECT_TRUE(test::eventually([&] { return lastReported() && !reportedWindow(id); })) << "closing is reported";
  EXPECT_EQ(onWatcherThread([this] { return watcher_->desktop(); }), *lastReported());
}

TEST_F(EwmhWindowWatcherTest, AWindowThatChangesWithoutPauseIsFollowedWhileItChanges) {
  onWatcherThread([this] { return watcher_->desktop(); });
  display_->startClient({"xterm", "-class", watchedClass});
  unsigned long id = 0;
  ASSERT_TRUE(test::eventually([&] {
    auto desktop = lastReported();
    for (const auto& window : desktop ? desktop->windows : std::vector<EwmhWindow>{}) {
      if (window.className == watchedClass) id = window.id;
    }
    return id != 0;
  }));

  // Another client renames the window without pause, until the watcher reports a
  // rename (or for 10 s), then names it a last time. Each rename waits for the
  // server to have made the one before, so that the renames come as fast as the
  // server makes them rather than pile up in it faster than any client could read
  // their events on a loaded machine.
  std::atomic<bool> flooding = true;
  std::thread flood([&, name = display_->name()] {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    for (unsigned count = 0; flooding; ++count) {
      static constexpr char names[2][8] = {"one\0One", "two\0Two"};
      XChangeProperty(display, id, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(names[count % 2]), sizeof names[0]);
      XSync(display, False);
    }
    XChangeProperty(display, id, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("last\0Last"), 10);
    XCloseDisplay(display);
  });
  bool followed = test::eventually([&] { return reportedWindow(id) && reportedWindow(id)->className != watchedClass; });
  flooding = false;
  flood.join();
  // Waiting for the events to stop before reporting any of them would leave the
  // catalog as it was for as long as they go on.
  EXPECT_TRUE(followed) << "the renames are reported while they go on";
  EXPECT_TRUE(test::eventually([&] { return reportedWindow(id) && reportedWindow(id)->className == "Last"; }))
      << "the last name is what is reported";
}

TEST_F(EwmhWindowWatcherTest, ADisplayThatGoesAwayEndsTheWatchAndTheNextLookFailsAsACall) {
  onWatcherThread([this] { return watcher_->desktop(); });
  display_.reset();
  EXPECT_TRUE(test::eventually([&] { return reports() > 0 && !lastReported(); }))
      << "the watch reports that it knows nothing any more";
  EXPECT_THROW(onWatcherThread([this] { return watcher_->desktop(); }), HostError);
}

}  // namespace
}  // namespace vemora
