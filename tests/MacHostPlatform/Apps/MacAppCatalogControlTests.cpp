/*
 * Checks launching, activating and closing apps through the catalog service, comparing the calls
 * the fake workspace receives with the event lines written. The fixture puts Mail in the dock with
 * an entry file and also runs it hidden as pid 42, while Notes is only in the dock, with no file.
 * Most tests first list once so that later operations hit the cached catalog, then clear the
 * recorded calls and events so that each expectation sees only one operation's effects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

namespace vemora {
namespace {

using test::entryURL;
using test::regularApp;
using test::runAwaitable;
using ::testing::ElementsAre;

constexpr const char* mailID = "org.example.Mail.desktop";
constexpr const char* mailPath = "/apps/org.example.Mail.desktop";
// Mail's target as diagnostics print it: the flags and pid come from the running snapshot, and the
// url from the dock's entry file.
constexpr const char* mailTarget =
    "appID=org.example.Mail.desktop:bundleID=org.example.Mail.desktop:url=/apps/org.example.Mail.desktop"
    ":pid=42:focused=false:hidden=true";

struct ControlFixture : test::CatalogServiceTest {
  ControlFixture() {
    dock->candidates = {{mailID, "Mail", entryURL(mailPath)}, {"org.example.Notes.desktop", "Notes", std::nullopt}};
    auto mail = regularApp(mailID, mailPath, "Mail", 42);
    mail.isHidden = true;
    workspace->running = {mail};
  }

  // The failure message of `operation`, or "" when it succeeds.
  std::string failure(asio::awaitable<void> operation) {
    // Any exception other than HostError propagates out of the test, and a HostError must be of
    // the operationFailed kind.
    try {
      runAwaitable(std::move(operation));
      return "";
    } catch (const HostError& error) {
      EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
      return error.message();
    }
  }
  // Lists once so the catalog is cached, and forgets the lines written so far.
  void cacheCatalog() {
    runAwaitable(service.list(false));
    // Reading the new events moves the seen mark, so the listing's own lines are left out of later
    // comparisons.
    recorded.newEvents();
    workspace->calls.clear();
  }
};

// A successful launch opens the file activating it and adding it to recent items, logs the request
// and a cache hit over the two candidates, and then invalidates the catalog.
TEST_F(ControlFixture, LaunchOpensTheEntryFileAndDropsTheCatalog) {
  cacheCatalog();
  EXPECT_EQ(failure(service.launch(mailPath)), "") << "an entry is found by its file's path too";
  EXPECT_THAT(workspace->calls, ElementsAre("open(/apps/org.example.Mail.desktop,true,true)"));
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.launch:/apps/org.example.Mail.desktop", "app.catalog.cache:hit=true:count=2",
                          "app.catalog.cache.invalidate:reason=launch"));

  // Notes has no entry file, so its launch fails with the same message as an unknown identifier.
  EXPECT_EQ(failure(service.launch("org.example.Notes.desktop")), "App not found: org.example.Notes.desktop");
  EXPECT_EQ(failure(service.launch("nothing")), "App not found: nothing");
}

TEST_F(ControlFixture, AFailedLaunchPassesTheSystemsErrorOnAndKeepsTheCatalog) {
  cacheCatalog();
  workspace->failingOpens = {mailPath};
  // The fake's own error type reaches the caller unchanged and is not wrapped as a HostError, and
  // no invalidate line follows.
  EXPECT_THROW(runAwaitable(service.launch(mailID)), test::FakeLaunchError);
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.launch:org.example.Mail.desktop", "app.catalog.cache:hit=true:count=2"));
}

TEST_F(ControlFixture, ActivationOutcomes) {
  struct Case {
    MacAppActivationStage stage;
    std::vector<std::string> failingOpens;
    std::string message;
    std::vector<std::string> lines;  // after the request and target lines
    std::vector<std::string> opens;
  };
  const std::string target = mailTarget;
  // A failed stage falls back to opening the entry file without adding it to recent items; a
  // successful open reports stage openFallback as a success. If that open also fails, its error is
  // logged and then a failed result. notFound fails with no fallback, and only the successful
  // cases invalidate the catalog.
  const std::vector<Case> cases = {
      {MacAppActivationStage::alreadyFocused,
       {},
       "",
       {"app.activate.result:success=true:stage=alreadyFocused:" + target,
        "app.catalog.cache.invalidate:reason=activate"},
       {}},
      {MacAppActivationStage::direct,
       {},
       "",
       {"app.activate.result:success=true:stage=direct:" + target, "app.catalog.cache.invalidate:reason=activate"},
       {}},
      {MacAppActivationStage::notFound,
       {},
       "Could not activate app: org.example.Mail.desktop",
       {"app.activate.result:success=false:stage=notFound:" + target},
       {}},
      {MacAppActivationStage::failed,
       {},
       "",
       {"app.activate.result:success=true:stage=openFallback:" + target,
        "app.catalog.cache.invalidate:reason=activate"},
       {"open(/apps/org.example.Mail.desktop,true,false)"}},
      {MacAppActivationStage::failed,
       {mailPath},
       "Could not activate app: org.example.Mail.desktop",
       {"app.activate.result:success=false:stage=openFallback:" + target +
            ":error=The application could not be launched.",
        "app.activate.result:success=false:stage=failed:" + target},
       {"open(/apps/org.example.Mail.desktop,true,false)"}},
  };
  for (const auto& c : cases) {
    // Each case lists again, because a successful activation has dropped the cached catalog.
    cacheCatalog();
    workspace->activation = c.stage;
    workspace->failingOpens = c.failingOpens;
    EXPECT_EQ(failure(service.activate(mailID)), c.message) << caseName(c.stage);
    // Every case starts with the request, a cache hit over the two dock candidates, and the
    // resolved target.
    std::vector<std::string> expected = {"app.activate:org.example.Mail.desktop", "app.catalog.cache:hit=true:count=2",
                                         "app.activate.target:" + target};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(recorded.newEvents(), expected) << caseName(c.stage);
    std::vector<std::string> opens;
    std::copy_if(workspace->calls.begin(), workspace->calls.end(), std::back_inserter(opens),
                 [](const std::string& call) { return call.starts_with("open"); });
    EXPECT_EQ(opens, c.opens) << caseName(c.stage);
  }
}

// With no dock entry and no bundle URL, there is no file to open, so the failed stage ends the
// activation at once.
TEST_F(ControlFixture, AFailedActivationWithoutAnyFileHasNoFallback) {
  dock->candidates.clear();
  workspace->running = {regularApp("org.example.Bare.desktop", std::nullopt, "Bare", 7)};
  workspace->activation = MacAppActivationStage::failed;
  EXPECT_EQ(failure(service.activate("org.example.Bare.desktop")), "Could not activate app: org.example.Bare.desktop");
  EXPECT_EQ(recorded.events().back(),
            "app.activate.result:success=false:stage=failed:appID=org.example.Bare.desktop"
            ":bundleID=org.example.Bare.desktop:url=<nil>:pid=7:focused=false:hidden=false");
  EXPECT_EQ(workspace->count("open"), 0);
}

// Notes is not running, so activation forces exactly one rebuild before failing; an unknown
// identifier for close also rebuilds once. Neither reaches the workspace's activate or terminate.
TEST_F(ControlFixture, ActivatingOrClosingAnAppThatDoesNotRunRebuildsOnceThenFails) {
  cacheCatalog();
  EXPECT_EQ(failure(service.activate("org.example.Notes.desktop")), "Running app not found: org.example.Notes.desktop");
  EXPECT_EQ(workspace->count("runningApplications"), 1) << "one forced rebuild";
  EXPECT_EQ(failure(service.close("nothing", false)), "App not found: nothing");
  EXPECT_EQ(workspace->count("runningApplications"), 2);
  EXPECT_EQ(workspace->count("activate"), 0);
  EXPECT_EQ(workspace->count("terminate"), 0);
}

TEST_F(ControlFixture, CloseOutcomes) {
  struct Case {
    std::optional<bool> accepted;
    bool force;
    std::string message;
  };
  // A nullopt answer means the app was not running, and false means it refused; both are errors
  // whatever the force flag is.
  const std::vector<Case> cases = {
      {true, false, ""},
      {true, true, ""},
      {std::nullopt, false, "App is not running: org.example.Mail.desktop"},
      {false, true, "Could not close app: org.example.Mail.desktop"},
  };
  for (const auto& c : cases) {
    cacheCatalog();
    workspace->termination = c.accepted;
    EXPECT_EQ(failure(service.close(mailID, c.force)), c.message);
    std::string forceText = c.force ? "true" : "false";
    // Exactly one terminate call per case, carrying the force flag through unchanged.
    EXPECT_THAT(workspace->calls, ElementsAre("terminate(org.example.Mail.desktop," + forceText + ")"));
    auto lines = recorded.newEvents();
    EXPECT_EQ(lines.front(), "app.close:org.example.Mail.desktop:force=" + forceText);
    // The invalidate line comes last only when the close succeeded.
    bool dropped = lines.back() == "app.catalog.cache.invalidate:reason=close";
    EXPECT_EQ(dropped, c.message.empty()) << "only an accepted close drops the catalog";
    // Close hands the workspace the same target that activation resolves.
    EXPECT_EQ(workspace->targets.back().diagnostics(), mailTarget);
  }
}

}  // namespace
}  // namespace vemora
