#include "MacHostPlatform/Browser/linux/KeyboardShortcutFallbackExecutor.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Browser/FakeBrowserPlatform.hpp"
#include "support/FakeInput.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

namespace browser = test::browser;

using Action = HostBrowserAction;
using Status = MacBrowserAXCommandStatus;
using Error = MacBrowserAXCommandError;

class KeyboardFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { platform->frontmost = browser::runningApp("chromium.desktop", 5, true); }

  std::shared_ptr<browser::FakeCommandExecutor> elements = std::make_shared<browser::FakeCommandExecutor>();
  std::shared_ptr<test::FakeInput> input = std::make_shared<test::FakeInput>();
  std::shared_ptr<browser::FakeBrowserPlatform> platform = std::make_shared<browser::FakeBrowserPlatform>();
  KeyboardShortcutFallbackExecutor executor{elements, input, platform};
  test::IoThreadPool pool{1};

  MacBrowserAXCommandResult run(Action action) {
    MacBrowserAXCommand command(action,
                                MacBrowserProvider{"Chromium", {"chromium.desktop"}, MacBrowserProviderKind::chromium});
    auto body = [&]() -> asio::awaitable<MacBrowserAXCommandResult> {
      auto result = co_await executor.execute(command, browser::runningApp("chromium.desktop", 5, true));
      co_return result;
    };
    return pool.run(body);
  }
};

TEST_F(KeyboardFallbackTest, WhereTheTreeHasNoRouteTheBrowserGetsItsChord) {
  struct Case {
    Action action;
    std::string down;  // key(usage,down,modifiers)
    std::string match;
  };
  const std::vector<Case> cases{
      {Action::back, "key(80,down,4)", "shortcut=alt+left"},
      {Action::forward, "key(79,down,4)", "shortcut=alt+right"},
      {Action::refresh, "key(21,down,2)", "shortcut=ctrl+r"},
      {Action::stop, "key(41,down,0)", "shortcut=escape"},
      {Action::newTab, "key(23,down,2)", "shortcut=ctrl+t"},
      {Action::closeTab, "key(26,down,2)", "shortcut=ctrl+w"},
      {Action::newWindow, "key(17,down,2)", "shortcut=ctrl+n"},
      {Action::closeWindow, "key(26,down,3)", "shortcut=ctrl+shift+w"},
      {Action::zoomIn, "key(46,down,2)", "shortcut=ctrl+plus"},
      {Action::zoomOut, "key(45,down,2)", "shortcut=ctrl+minus"},
      {Action::zoomReset, "key(39,down,2)", "shortcut=ctrl+0"},
      {Action::fullscreen, "key(68,down,0)", "shortcut=f11"},
      {Action::find, "key(9,down,2)", "shortcut=ctrl+f"},
      {Action::print, "key(19,down,2)", "shortcut=ctrl+p"},
      {Action::focusOmnibox, "key(15,down,2)", "shortcut=ctrl+l"},
  };
  for (const auto& c : cases) {
    elements->failNext("execute", Error::menuUnavailable(MacBrowserAXErrors::noValue));
    std::size_t before = input->calls().size();
    auto result = run(c.action);
    EXPECT_EQ(result, (MacBrowserAXCommandResult{Status::pressed, "keyboard", c.match}));
    auto calls = input->calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before], c.down);
    std::string up = c.down;
    up.replace(up.find("down"), 4, "up");
    EXPECT_EQ(calls[before + 1], up);
  }
}

TEST_F(KeyboardFallbackTest, NothingFoundAndAMissingNoopAlsoSendTheChord) {
  elements->failNext("execute", Error::commandNotFound(Action::find));
  EXPECT_EQ(run(Action::find).path, "keyboard");
  elements->result = {Status::missingNoop, "missing", "missing-noop"};
  EXPECT_EQ(run(Action::stop).match, "shortcut=escape");
  EXPECT_EQ(input->calls().size(), 4U);
}

TEST_F(KeyboardFallbackTest, WhatTheTreeDecidedStands) {
  auto pressed = run(Action::back);
  EXPECT_EQ(pressed.path, "Firefox > back-button");
  elements->result = {Status::disabledNoop, "Back", "dom=back-button"};
  EXPECT_EQ(run(Action::back).status, Status::disabledNoop);
  for (const Error& error : {Error::commandDisabled(Action::refresh), Error::actionFailed(-25204),
                             Error::accessibilityNotTrusted(), Error::missingProcessIdentifier()}) {
    elements->failNext("execute", error);
    try {
      run(Action::refresh);
      ADD_FAILURE() << "no error for " << error.diagnosticDescription();
    } catch (const Error& thrown) {
      EXPECT_EQ(thrown, error);
    }
  }
  EXPECT_TRUE(input->calls().empty());
}

// The search before the chord can take seconds; meanwhile the user may have
// turned to another application, whose tab ctrl+w would close.
TEST_F(KeyboardFallbackTest, AChordIsSentOnlyWhileTheBrowserIsStillFrontmost) {
  const std::vector<std::optional<MacBrowserRunningApplication>> elsewhere{
      browser::runningApp("org.example.Editor.desktop", 9, true),
      browser::runningApp("chromium.desktop", 6, true),  // another Chromium process
      std::nullopt,
  };
  for (const auto& frontmost : elsewhere) {
    platform->frontmost = frontmost;
    elements->failNext("execute", Error::menuUnavailable(MacBrowserAXErrors::noValue));
    try {
      run(Action::closeTab);
      ADD_FAILURE() << "the chord went to " << (frontmost ? *frontmost->bundleIdentifier : "no window");
    } catch (const HostBrowserControlError& error) {
      EXPECT_EQ(error, HostBrowserControlError::operationDenied(
                           Action::closeTab, HostBrowserFailureReason::noSupportedBrowserFocused,
                           "Browser action dismissed because no supported browser is focused."));
    }
  }
  EXPECT_TRUE(input->calls().empty());
  EXPECT_EQ(platform->calls().size(), elsewhere.size()) << "the focus is asked once, right before the chord";
}

TEST_F(KeyboardFallbackTest, AKeyTheInputServiceRefusesFailsTheCommand) {
  elements->failNext("execute", Error::commandNotFound(Action::print));
  input->failNext("key", HostError::unsupported("Unsupported HID usage 19."));
  EXPECT_THROW(run(Action::print), HostError);
}

}  // namespace
}  // namespace vemora
