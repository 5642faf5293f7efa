// Force close on a display of the test's own (Xvfb with openbox): a window's
// _NET_WM_PID is whatever its client wrote, so a process is signalled only when the
// X server's own record of the window's maker (X-Resource) is that very process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/X11TestWindow.hpp"  // last: X11's macros

namespace vemora {
namespace {

constexpr const char* appClass = "VemoraForceClose";

// Read without reaping it, so that the child's owner still ends it by its own id.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto state = text.rfind(") ");
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

class EwmhForceCloseTest : public ::testing::Test {
 protected:
  // `serverOptions` go to Xvfb.
  void startDesktop(const std::vector<std::string>& serverOptions) {
    display_ = std::make_unique<test::PrivateDisplay>("640x480x24", serverOptions);
    if (!display_->answering() || !display_->startWindowManager()) {
      if (test::testDesktopRequired()) FAIL() << "Xvfb or openbox did not start";
      GTEST_SKIP() << "Xvfb or openbox is missing";
    }
    if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    app_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{"xterm", "-class", appClass});
    // A phone force closes an application it was shown, so one whose window the
    // window manager has taken in.
    ASSERT_TRUE(test::eventually([&] { return managed(appWindow()); })) << "the app's window appears";
  }
  void TearDown() override {
    if (oldDisplay_) {
      ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  std::string appWindow() {
    auto found = test::runCommand(std::string("xdotool search --class ") + appClass + " 2>/dev/null").output;
    return found.substr(0, found.find('\n'));
  }
  static bool managed(const std::string& window) {
    if (window.empty()) return false;
    std::ostringstream id;
    id << "0x" << std::hex << std::stoul(window);
    auto list = test::runCommand("xprop -root _NET_CLIENT_LIST 2>/dev/null").output;
    return list.find(id.str() + ",") != std::string::npos || list.find(id.str() + "\n") != std::string::npos;
  }
  // The window now names `pid` as its process, as any client may write.
  void claim(pid_t pid) {
    test::runCommand("xprop -id " + appWindow() + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(pid));
  }
  std::optional<bool> forceClose(pid_t claimedPid) {
    MacAppControlTarget target;
    target.appID = appClass;
    target.processIdentifier = claimedPid;
    auto future = asio::co_spawn(pool_.executor(), workspace_->terminateApplication(target, true), asio::use_future);
    return future.get();
  }

  std::unique_ptr<test::PrivateDisplay> display_;
  std::optional<std::string> oldDisplay_;
  std::unique_ptr<test::ChildProcess> app_;
  test::IoThreadPool pool_{1};
  std::shared_ptr<EwmhAppCatalogWorkspace> workspace_ = std::make_shared<EwmhAppCatalogWorkspace>(
      std::make_shared<PlatformThread>(ThreadName("ForceCloseTest")),
      std::make_shared<DesktopEntryIndex>(std::make_shared<GLibSignalInbox>()));
};

TEST_F(EwmhForceCloseTest, AWindowNamingAnotherProcessGetsNothingKilledAndItsOwnMakerIsKilled) {
  startDesktop({});
  test::ChildProcess bystander({"sleep", "120"});
  struct Claim {
    pid_t pid;
    const char* whose;
  };
  // The host's own pid once ended the host.
  for (auto [pid, whose] : {Claim{bystander.pid(), "a bystander's"}, Claim{::getpid(), "the host's own"}}) {
    claim(pid);
    EXPECT_EQ(forceClose(pid), false) << "a window claiming " << whose << " pid";
    EXPECT_TRUE(running(bystander.pid()));
    EXPECT_TRUE(running(app_->pid()));
  }

  claim(app_->pid());
  EXPECT_EQ(forceClose(app_->pid()), true);
  EXPECT_TRUE(test::eventually([&] { return !running(app_->pid()); })) << "the window's maker is killed";
  EXPECT_TRUE(running(bystander.pid()));
}

TEST_F(EwmhForceCloseTest, WithoutTheServersRecordOfTheMakerNothingIsKilled) {
  startDesktop({"-extension", "X-Resource"});
  claim(app_->pid());
  EXPECT_EQ(forceClose(app_->pid()), false) << "an honest claim cannot be told from a lie";
  EXPECT_TRUE(running(app_->pid()));
}

}  // namespace
}  // namespace vemora
