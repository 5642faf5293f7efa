// Transport commands reach the X server as the desktop's media keys. Nothing on
// the test desktop acts on them, so the test window's key presses are the proof.
#include <X11/XF86keysym.h>
#include <gtest/gtest.h>

#include "InputInjector/linux/XTestEventBackend.hpp"
#include "MacHostPlatform/MacInputService.hpp"
#include "MacHostPlatform/Media/FakeVolumeControl.hpp"
#include "MacHostPlatform/Media/MacMediaControlService.hpp"
#include "support/IoThreadPool.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

TEST(MacMediaControlServiceX11, TransportActionsArriveAsMediaKeys) {
  if (auto missing = test::missingX11Display()) {
    if (test::testDesktopRequired()) FAIL() << *missing;
    GTEST_SKIP() << *missing;
  }
  test::X11TestWindow window;
  auto recorder = std::make_shared<EventRecorder>();
  auto volume = std::make_shared<test::FakeVolumeControl>();
  test::IoThreadPool pool{1};
  {
    MacMediaControlService service(MacInputService::make(false, {}, &XTestEventBackend::open, recorder), recorder,
                                   false, volume);
    for (auto action : {HostMediaAction::playPause(), HostMediaAction::nextTrack(), HostMediaAction::previousTrack(),
                        HostMediaAction::volumeUp()}) {
      auto perform = [&] { return service.perform(action); };
      pool.run(perform);
    }
  }
  window.drain();
  EXPECT_EQ(window.keyPresses, (std::vector<KeySym>{XF86XK_AudioPlay, XF86XK_AudioNext, XF86XK_AudioPrev}))
      << "volume goes to the audio server, never as a key";
  EXPECT_EQ(volume->calls(), std::vector<std::string>{"stepVolume(up)"});
}

}  // namespace
}  // namespace vemora
