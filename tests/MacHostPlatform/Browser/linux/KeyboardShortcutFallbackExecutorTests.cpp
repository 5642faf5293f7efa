#include "MacHostPlatform/Browser/linux/KeyboardShortcutFallbackExecutor.hpp"

#include <gtest/gtest.h>

#include "MacHostCore/HostError.hpp"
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
  std::shared_ptr<browser::FakeCommandExecutor> elements = std::make_shared<browser::FakeCommandExecutor>();
  std::shared_ptr<test::FakeInput> input = std::make_shared<test::FakeInput>();
  KeyboardShortcutFallbackExecutor executor{elements, input};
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

TEST_F(KeyboardFallbackTest, AKeyTheInputServiceRefusesFailsTheCommand) {
  elements->failNext("execute", Error::commandNotFound(Action::print));
  input->failNext("key", HostError::unsupported("Unsupported HID usage 19."));
  EXPECT_THROW(run(Action::print), HostError);
}

}  // namespace
}  // namespace vemora
