// The input service on a real X server: keys by HID usage arrive in a window as the
// keys they name, and a phone's held keys do not outlive its session.
#include <gtest/gtest.h>

#include "InputInjector/linux/XTestEventBackend.hpp"
#include "MacHostPlatform/MacInputService.hpp"

#include <X11/keysym.h>

#include "support/IoThreadPool.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

class MacInputServiceX11Test : public ::testing::Test {
 protected:
  // Without an X display the test is skipped, unless the environment demands a test desktop, in
  // which case it fails with the reason.
  void SetUp() override {
    if (auto missing = test::missingX11Display()) {
      if (test::testDesktopRequired()) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    window = std::make_unique<test::X11TestWindow>();
    // Unlike the recording-backend tests, events here go through XTest to the real server, and the
    // EventRecorder is default-constructed rather than given a file.
    service = MacInputService::make(false, {}, &XTestEventBackend::open, std::make_shared<EventRecorder>());
  }
  void TearDown() override {
    service.reset();
    window.reset();
  }
  void key(std::uint32_t usage, HostKeyAction action, HostKeyModifiers modifiers = {}) {
    auto body = [&] { return service->key(usage, action, modifiers); };
    pool.run(body);
  }

  std::unique_ptr<test::X11TestWindow> window;
  std::shared_ptr<MacInputService> service;
  test::IoThreadPool pool{1};
};

TEST_F(MacInputServiceX11Test, NavigationUsagesArriveAsTheKeysTheyName) {
  // Usages 75 to 78 must arrive as Prior, Delete, End and Next, in that order, matching the key
  // table's rows for these usages.
  for (std::uint32_t usage : {75u, 76u, 77u, 78u}) {
    key(usage, HostKeyAction::down);
    key(usage, HostKeyAction::up);
  }
  window->drain();
  EXPECT_EQ(window->keyPresses, (std::vector<KeySym>{XK_Prior, XK_Delete, XK_End, XK_Next}));
}

// Holding shift and usage 4 leaves two keys down; after releaseHeldInput no key or button stays
// down, and the window has received a single capital A.
TEST_F(MacInputServiceX11Test, NothingStaysHeldAfterThePhonesSessionEnds) {
  key(4, HostKeyAction::down, HostKeyModifiers::shift);
  auto mouseDown = [&] { return service->mouse(HostMouseButton::left, HostButtonAction::down); };
  pool.run(mouseDown);
  EXPECT_EQ(window->keysDown().size(), 2u);
  EXPECT_NE(window->pointerButtons(), 0u);

  auto release = [&] { return service->releaseHeldInput(); };
  pool.run(release);
  EXPECT_TRUE(window->keysDown().empty());
  EXPECT_EQ(window->pointerButtons(), 0u);
  window->drain();
  EXPECT_EQ(window->typed, "A");
}

}  // namespace
}  // namespace vemora
