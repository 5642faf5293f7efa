/*
 * Tests SystemMacBrowserAXCommandExecutor against a fake Accessibility tree that counts attribute
 * and children requests. Each run executes one command for process kPid on a one-thread pool. The
 * executor tries the command's routes in order, looking for controls in the application tree and
 * menu items in the menu bar. It presses the first usable match and returns status, path and match
 * text, or throws MacBrowserAXCommandError. The cases pin the depth and element limits, the
 * skipping of web content, the remembered element path, the disabled and missing no-op rules,
 * fallback after a failed press, and checks made before any request.
 */
#include "MacHostPlatform/Browser/SystemMacBrowserAXCommandExecutor.hpp"

#include <gtest/gtest.h>

#include "MacHostPlatform/Browser/FakeAXElementTree.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementFinder.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementNode.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

namespace browser = test::browser;

using browser::domButton;
using browser::FakeAXNodePtr;
using browser::group;
using browser::menuItem;
using browser::nestedBelow;
using browser::node;
using Action = HostBrowserAction;
using Kind = MacBrowserProviderKind;
using Status = MacBrowserAXCommandStatus;
namespace Errors = MacBrowserAXErrors;

constexpr std::int32_t kPid = 4242;

class ExecutorTest : public ::testing::Test {
 protected:
  // First, so that it outlives the tree's thread, whose last step hands results to it.
  test::IoThreadPool pool{1};
  std::shared_ptr<browser::FakeAXElementTree> tree = std::make_shared<browser::FakeAXElementTree>();
  // A single executor per test, so a path remembered in one run is reused by the next run of the
  // same test.
  SystemMacBrowserAXCommandExecutor executor{tree};

  // Replaces the tree entry for kPid with this root and optional menu bar.
  void setApplication(FakeAXNodePtr root, std::optional<FakeAXNodePtr> menuBar = std::nullopt) {
    tree->applications[kPid] = {std::move(root), std::move(menuBar)};
  }

  // Provider name and identifier are fixed; only the kind selects the routes.
  static MacBrowserAXCommand command(Action action, Kind kind) {
    return MacBrowserAXCommand(action, MacBrowserProvider{"Test", {"test"}, kind});
  }

  // A nullopt pid models an application with no process identifier.
  MacBrowserAXCommandResult run(MacBrowserAXCommand command, std::optional<std::int32_t> pid = kPid) {
    MacBrowserRunningApplication application;
    application.processIdentifier = pid;
    auto body = [&]() -> asio::awaitable<MacBrowserAXCommandResult> {
      auto result = co_await executor.execute(command, application);
      co_return result;
    };
    return pool.run(body);
  }

  // The executor's error for `command`, failing the test when it succeeds.
  MacBrowserAXCommandError failure(MacBrowserAXCommand command, std::optional<std::int32_t> pid = kPid) {
    try {
      auto result = run(std::move(command), pid);
      ADD_FAILURE() << "succeeded with " << result.path;
    } catch (const MacBrowserAXCommandError& error) {
      return error;
    }
    // Reached only after ADD_FAILURE has marked the test failed; the returned error is arbitrary.
    return MacBrowserAXCommandError::accessibilityNotTrusted();
  }

  // Returns how many more attribute (snapshot) and children requests the work made, as
  // (attributes, children).
  std::pair<int, int> requestsDuring(const std::function<void()>& work) {
    int attributes = tree->attributeRequests;
    int children = tree->childrenRequests;
    work();
    return {tree->attributeRequests - attributes, tree->childrenRequests - children};
  }
};

// nestedBelow places the button that many levels down. At 14 it is found and pressed once; at 15
// the search gives up as not found and presses nothing.
TEST_F(ExecutorTest, ControlsAreFoundFourteenLevelsBelowTheApplicationButNotFifteen) {
  for (int depth : {14, 15}) {
    auto button = domButton("reload-button");
    setApplication(nestedBelow(depth, button));
    if (depth == 14) {
      auto result = run(command(Action::refresh, Kind::firefox));
      EXPECT_EQ(result.status, Status::pressed);
      EXPECT_EQ(button->presses, 1);
      EXPECT_EQ(result.match, "dom=reload-button");
    } else {
      auto error = failure(command(Action::refresh, Kind::firefox));
      EXPECT_EQ(error.diagnosticDescription(), "command-not-found:refresh");
      EXPECT_EQ(error.errorDescription(), "Could not find a stable Accessibility browser command for refresh.");
      EXPECT_EQ(button->presses, 0);
    }
  }
}

TEST_F(ExecutorTest, WebPageContentIsNeverSearched) {
  auto inPage = domButton("reload-button");
  // The matching button sits inside an AXWebArea, which the search does not enter.
  setApplication(group({node({{"AXRole", "AXWebArea"}}, {inPage})}));
  EXPECT_EQ(failure(command(Action::refresh, Kind::firefox)).kind(), MacBrowserAXCommandError::Kind::commandNotFound);
}

TEST_F(ExecutorTest, RemembersWhereItFoundAnElementAndSearchesAgainWhenThatPlaceChanged) {
  // Siblings ahead of the button make a fresh search cost more than the walk along the known path.
  auto button = domButton("reload-button");
  auto toolbar = group({group({}), group({}), group({}), button});
  auto root = group({group({group({})}), toolbar});
  setApplication(root);

  // The first run searches the tree and remembers the button as child 1 of root, then child 3 of
  // the toolbar.
  EXPECT_EQ(run(command(Action::refresh, Kind::firefox)).path, "AXGroup > AXGroup > reload-button");
  // The known path [1, 3]: the root and two steps, one snapshot each, and two children reads.
  EXPECT_EQ(requestsDuring([&] { run(command(Action::refresh, Kind::firefox)); }), std::make_pair(3, 2));
  EXPECT_EQ(button->presses, 2);

  // The element at the known place is now something else; the button moved.
  button->attributes["AXDOMIdentifier"] = std::string("stop-button");
  auto moved = domButton("reload-button");
  root->children.push_back(moved);
  EXPECT_EQ(run(command(Action::refresh, Kind::firefox)).path, "AXGroup > reload-button");
  EXPECT_EQ(moved->presses, 1);
  EXPECT_EQ(button->presses, 2);
  // The new path [2] costs the root and one step (two snapshots) and one children read.
  EXPECT_EQ(requestsDuring([&] { run(command(Action::refresh, Kind::firefox)); }), std::make_pair(2, 1));

  // The known path now points past the last child: the walk stops early and a fresh search follows.
  root->children.pop_back();
  // Root has only two children again, so index 2 is out of range; the search finds the button
  // appended to the toolbar.
  toolbar->children.push_back(domButton("reload-button"));
  EXPECT_EQ(run(command(Action::refresh, Kind::firefox)).path, "AXGroup > AXGroup > reload-button");
}

// Both buttons are disabled. Refresh throws commandDisabled, while back, whose action allows a
// disabled no-op, returns disabledNoop with path and match and presses nothing.
TEST_F(ExecutorTest, DisabledElementsAreRefusedUnlessTheActionAllowsADisabledNoop) {
  auto reload = domButton("reload-button", false);
  auto back = domButton("back-button", false);
  setApplication(group({back, reload}));

  auto error = failure(command(Action::refresh, Kind::firefox));
  EXPECT_EQ(error, MacBrowserAXCommandError::commandDisabled(Action::refresh));
  EXPECT_EQ(error.errorDescription(), "The browser command is currently disabled for refresh.");
  EXPECT_EQ(error.diagnosticDescription(), "command-disabled:refresh");

  auto result = run(command(Action::back, Kind::firefox));
  EXPECT_EQ(result, (MacBrowserAXCommandResult{Status::disabledNoop, "AXGroup > back-button", "dom=back-button"}));
  EXPECT_EQ(reload->presses + back->presses, 0) << "nothing disabled is pressed";
}

TEST_F(ExecutorTest, MenuItemsByIdentifierPreferAnEnabledOneShortcutOnlyRoutesTakeTheFirst) {
  auto disabledNewTab = menuItem("NewTab", "t", 0, false);
  auto enabledNewTab = menuItem("NewTab", "t", 0, true);
  auto menuBar = node({{"AXRole", "AXMenuBar"}, {"AXTitle", "Menu Bar"}},
                      {node({{"AXRole", "AXMenuBarItem"}, {"AXTitle", "File"}}, {disabledNewTab}),
                       node({{"AXRole", "AXMenuBarItem"}, {"AXTitle", "Window"}}, {enabledNewTab})});
  setApplication(group({}), menuBar);

  // The identifier route passes over the disabled File item to the enabled Window one, and the
  // path is built from titles.
  auto result = run(command(Action::newTab, Kind::safari));
  EXPECT_EQ(result, (MacBrowserAXCommandResult{Status::pressed, "Menu Bar > Window > NewTab",
                                               "identifier=NewTab command char=t modifiers=0"}));
  EXPECT_EQ(enabledNewTab->presses, 1);

  // The chromium route knows only the shortcut: the first item with it decides.
  EXPECT_EQ(failure(command(Action::newTab, Kind::chromium)),
            MacBrowserAXCommandError::commandDisabled(Action::newTab));

  // Only disabled matches: found all the same, and the action's rule decides.
  enabledNewTab->attributes["AXEnabled"] = false;
  EXPECT_EQ(failure(command(Action::newTab, Kind::safari)), MacBrowserAXCommandError::commandDisabled(Action::newTab));
  auto disabledBack = menuItem("Back", "[", 0, false);
  menuBar->children[0]->children.push_back(disabledBack);
  EXPECT_EQ(run(command(Action::back, Kind::safari)).status, Status::disabledNoop);
}

TEST_F(ExecutorTest, APathKeepsAnEmptyLabelInItsPlace) {
  auto menuBar =
      node({{"AXRole", ""}}, {node({{"AXRole", "AXMenuBarItem"}, {"AXTitle", "File"}}, {menuItem("", "t", 0)})});
  setApplication(group({}), menuBar);
  // The bar's empty role is kept as an empty first segment. The item has an empty identifier and
  // no title, so it is labelled by its role.
  EXPECT_EQ(run(command(Action::newTab, Kind::chromium)).path, " > File > AXMenuItem");
}

// A tree without a menu-bar attribute looks for the bar in the windows; another
// process may claim any number of elements there, and each costs a request.
TEST_F(ExecutorTest, LookingForAnElementByRoleObeysTheSearchsElementLimit) {
  const int limit = MacBrowserAXElementFinder::kMaxVisitedElements;
  auto crowdedWindow = group(std::vector<FakeAXNodePtr>(static_cast<std::size_t>(limit), group({})));
  auto menuBar = node({{"AXRole", "AXMenuBar"}});
  setApplication(group({crowdedWindow, group({menuBar})}));
  auto application = tree->applicationElement(kPid);

  std::optional<MacBrowserAXElement> found;
  auto requests =
      requestsDuring([&] { found = MacBrowserAXElementFinder::firstWithRole(*tree, application, "AXMenuBar", 3); });
  EXPECT_FALSE(found) << "the menu bar lies beyond the limit";
  // One snapshot per visited element; no children are read once nothing more can be visited.
  EXPECT_EQ(requests, std::make_pair(limit, 2));

  // Keeping only 10 children brings the menu bar within the budget.
  crowdedWindow->children.resize(10);
  found = MacBrowserAXElementFinder::firstWithRole(*tree, application, "AXMenuBar", 3);
  EXPECT_TRUE(found);
}

TEST_F(ExecutorTest, AFailedPressGivesTheRouteUpAndTheLastFailureStandsWhenNoRouteWorks) {
  auto backItem = menuItem("Back", "[", 0);
  backItem->pressResult = Errors::cannotComplete;
  auto backButton = node({{"AXRole", "AXButton"}, {"AXIdentifier", "BackButton"}});
  setApplication(group({backButton}), node({{"AXRole", "AXMenuBar"}}, {backItem}));

  // The menu route is tried first. Its press fails with cannotComplete, so the executor moves on
  // to the BackButton control route, which succeeds.
  auto result = run(command(Action::back, Kind::safari));
  EXPECT_EQ(result.status, Status::pressed);
  EXPECT_EQ(result.match, "identifier=BackButton");
  EXPECT_EQ(backItem->presses, 1);
  EXPECT_EQ(backButton->presses, 1);

  // Now every route's press fails, and the last route's error is the one thrown.
  backButton->pressResult = Errors::failure;
  auto error = failure(command(Action::back, Kind::safari));
  EXPECT_EQ(error, MacBrowserAXCommandError::actionFailed(Errors::failure));
  EXPECT_EQ(error.errorDescription(), "Browser Accessibility command failed: -25200.");
  EXPECT_EQ(error.diagnosticDescription(), "action-failed:-25200");

  // Even for stop, whose missing element would count as done.
  auto stopItem = menuItem("Stop", ".", 0);
  // A failed press is not a missing element, so stop's missing no-op does not apply.
  stopItem->pressResult = Errors::actionUnsupported;
  setApplication(group({}), node({{"AXRole", "AXMenuBar"}}, {stopItem}));
  EXPECT_EQ(failure(command(Action::stop, Kind::safari)),
            MacBrowserAXCommandError::actionFailed(Errors::actionUnsupported));
}

TEST_F(ExecutorTest, AnUnreadableMenuBarEndsTheCommandAfterAControlRouteFoundNothing) {
  setApplication(group({domButton("back-button")}));
  tree->applications[kPid].menuBarError = Errors::noValue;
  // The Firefox omnibox DOM route finds no urlbar-input, and the menu route then cannot read the
  // bar; that read error ends the command.
  auto error = failure(command(Action::focusOmnibox, Kind::firefox));
  EXPECT_EQ(error, MacBrowserAXCommandError::menuUnavailable(Errors::noValue));
  EXPECT_EQ(error.errorDescription(), "Could not read the browser menu bar through Accessibility: -25212.");
  EXPECT_EQ(error.diagnosticDescription(), "menu-unavailable:-25212");

  // A menu bar attribute without a value reads as code 0.
  tree->applications[kPid].menuBarError = Errors::success;
  EXPECT_EQ(failure(command(Action::newTab, Kind::firefox)), MacBrowserAXCommandError::menuUnavailable(0));
}

TEST_F(ExecutorTest, NothingToTryEndsInNotFoundOrTheMissingNoopOfStopWithoutReadingTheTree) {
  setApplication(group({domButton("reload-button")}));
  auto refresh = command(Action::refresh, Kind::firefox);
  // With no routes left, nothing in the tree is read.
  refresh.routes.clear();
  auto stop = command(Action::stop, Kind::firefox);
  stop.routes.clear();
  EXPECT_EQ(requestsDuring([&] {
              EXPECT_EQ(failure(refresh), MacBrowserAXCommandError::commandNotFound(Action::refresh));
              EXPECT_EQ(run(stop), (MacBrowserAXCommandResult{Status::missingNoop, "missing", "missing-noop"}));
            }),
            std::make_pair(0, 0));
  // Each of the two runs still records one timeout value of 1.0 on the tree.
  EXPECT_EQ(tree->timeouts, (std::vector<double>{1.0, 1.0}));

  // Stop's own route finding nothing is the same no-op.
  EXPECT_EQ(run(command(Action::stop, Kind::firefox)).status, Status::missingNoop);
}

// A missing pid and an untrusted tree both fail before any tree request; trust is turned off only
// after the pid case.
TEST_F(ExecutorTest, AnUntrustedProcessOrAPictureWithoutProcessFailsBeforeAnyRequest) {
  setApplication(group({domButton("reload-button")}));
  EXPECT_EQ(requestsDuring([&] {
              auto missing = failure(command(Action::refresh, Kind::firefox), std::nullopt);
              EXPECT_EQ(missing, MacBrowserAXCommandError::missingProcessIdentifier());
              EXPECT_EQ(missing.errorDescription(), "Could not resolve the browser process for Accessibility control.");
              EXPECT_EQ(missing.diagnosticDescription(), "missing-pid");
              tree->trusted = false;
              auto untrusted = failure(command(Action::refresh, Kind::firefox));
              EXPECT_EQ(untrusted.errorDescription(),
                        "Accessibility access is required before browser commands can run.");
              EXPECT_EQ(untrusted.diagnosticDescription(), "accessibility-not-trusted");
            }),
            std::make_pair(0, 0));
}

TEST_F(ExecutorTest, ElementsThatCannotBeReadAreSkippedNotFatal) {
  // The search passes over the group whose reads fail, with what it holds, and goes on to find the
  // button in the next group.
  auto broken = group({domButton("reload-button")});
  broken->failsReads = true;
  auto button = domButton("reload-button");
  setApplication(group({broken, group({button})}));
  EXPECT_EQ(run(command(Action::refresh, Kind::firefox)).status, Status::pressed);
  EXPECT_EQ(button->presses, 1);
}

TEST_F(ExecutorTest, ASearchStopsAfterItsElementLimitHoweverManyElementsTheBrowserClaims) {
  const int limit = MacBrowserAXElementFinder::kMaxVisitedElements;
  // limit+10 siblings share one empty group, with the button last: the search spends exactly limit
  // attribute requests and stops.
  std::vector<FakeAXNodePtr> crowd(static_cast<std::size_t>(limit) + 10, group({}));
  crowd.back() = domButton("reload-button");
  setApplication(group(crowd));
  auto requests = requestsDuring([&] {
    EXPECT_EQ(failure(command(Action::refresh, Kind::firefox)).kind(), MacBrowserAXCommandError::Kind::commandNotFound);
  });
  EXPECT_EQ(requests.first, limit);

  // At index 5 a button falls within the limit and is pressed.
  crowd[5] = domButton("reload-button");
  setApplication(group(crowd));
  EXPECT_EQ(run(command(Action::refresh, Kind::firefox)).status, Status::pressed);
}

// An empty identifier falls through to the title. An empty role is returned as it is, and a
// snapshot with nothing set gets "AXElement".
TEST(MacBrowserAXMatcher, DiagnosticLabelTakesTheFirstNonEmptyNameThenTheRole) {
  MacBrowserAXItemSnapshot titled;
  titled.identifier = "";
  titled.title = "Back";
  titled.role = "AXButton";
  MacBrowserAXItemSnapshot emptyRole;
  emptyRole.role = "";
  EXPECT_EQ(MacBrowserAXMatcher::diagnosticLabel(titled), "Back");
  EXPECT_EQ(MacBrowserAXMatcher::diagnosticLabel(emptyRole), "");
  EXPECT_EQ(MacBrowserAXMatcher::diagnosticLabel(MacBrowserAXItemSnapshot{}), "AXElement");
}

}  // namespace
}  // namespace vemora
