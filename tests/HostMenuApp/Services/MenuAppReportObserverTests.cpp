/*
 * Tests MenuAppReportObserver, which turns host report operations and consent changes into
 * telemetry calls. The fixture runs beginOperation and consentChanged as coroutines on a
 * one-thread pool, while the test thread pumps the Qt event loop as the GUI thread; completions
 * are called from threads of their own. ThreadNotingTelemetry notes the thread of each outcome and
 * consent call, so tests can require that outcomes land on the GUI thread. The expected calls show
 * a diagnostics ticket asked for at each begin and an operation recorded at the end only when that
 * ticket still holds.
 */
#include "HostMenuApp/Services/MenuAppReportObserver.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <thread>

#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/MainLoop.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using Calls = std::vector<std::string>;

// Also notes the thread of each outcome and consent call.
class ThreadNotingTelemetry : public test::FakeTelemetry {
 public:
  // Ticket requests are not noted, so threads() lines up only with outcome and consent calls.
  void operation(TelemetryFeature feature, TelemetryOperation operation,
                 std::optional<TelemetryFailure> failure) override {
    note();
    FakeTelemetry::operation(feature, operation, std::move(failure));
  }
  void cancelRevokedRequests() override {
    note();
    FakeTelemetry::cancelRevokedRequests();
  }
  void applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) override {
    note();
    FakeTelemetry::applyCompanionConsent(choices, std::move(isCurrent));
  }

  std::vector<std::thread::id> threads() const {
    // Returns a copy under the lock, since note() may run on other threads.
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
  }
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

class MenuAppReportObserverTest : public ::testing::Test {
 protected:
  // Begins `operation` as the runtime does, from a core thread.
  HostReportCompletion begin(HostReportOperation operation) {
    auto call = [this, operation] { return observer->beginOperation(operation); };
    // runEventsUntil keeps the GUI thread's events running while the test thread waits on the
    // future.
    auto future = asio::co_spawn(pool.executor(), call, asio::use_future);
    return test::runEventsUntil(future);
  }
  // Ends it from a thread of its own, and lets the GUI thread record the outcome.
  void finish(const HostReportCompletion& completion, std::optional<HostReportFailure> failure) {
    // The lambda captures by reference; join() returns before completion and failure go out of
    // scope.
    std::thread([&] { completion(failure); }).join();
    test::processEventsFor(std::chrono::milliseconds(20));
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  std::shared_ptr<ThreadNotingTelemetry> telemetry = std::make_shared<ThreadNotingTelemetry>();
  std::shared_ptr<MenuAppReportObserver> observer = std::make_shared<MenuAppReportObserver>(telemetry);
  test::IoThreadPool pool{1};
};

TEST_F(MenuAppReportObserverTest, AnOutcomeIsCountedUnderItsFeatureWithItsFailureInTelemetryTerms) {
  const struct {
    HostReportOperation operation;
    std::optional<HostReportFailure> failure;
    const char* recorded;
  } cases[] = {
      {HostReportOperation::setVolume, std::nullopt, "operation(media,setVolume,success)"},
      {HostReportOperation::back,
       HostReportFailure::browser(HostReportErrorCode::operationDenied,
                                  HostBrowserFailureReason::noSupportedBrowserFocused),
       "operation(browser,back,browserControlError/operationDenied/noSupportedBrowserFocused)"},
      {HostReportOperation::launch, HostReportFailure::host(HostReportErrorCode::unsupported),
       "operation(appLauncher,launch,hostError/unsupported/none)"},
      {HostReportOperation::forceClose, HostReportFailure::unknown(),
       "operation(appLauncher,forceClose,unknown/unknown/none)"},
  };
  for (const auto& outcome : cases) {
    SCOPED_TRACE(outcome.recorded);
    // A fresh telemetry and observer per case, so each case's calls list holds only its own ticket
    // and outcome.
    telemetry = std::make_shared<ThreadNotingTelemetry>();
    observer = std::make_shared<MenuAppReportObserver>(telemetry);
    finish(begin(outcome.operation), outcome.failure);
    EXPECT_EQ(telemetry->calls(), (Calls{"ticket(diagnostics)", outcome.recorded}));
    EXPECT_EQ(telemetry->threads(), std::vector{std::this_thread::get_id()}) << "recorded on the GUI thread";
  }
}

TEST_F(MenuAppReportObserverTest, NothingCountsUnlessTheConsentOfTheBeginStillHoldsAtTheEnd) {
  // No diagnostics consent at the begin: consent given before the end does not help.
  telemetry->setIssueTickets(false);
  // Tickets are refused at this begin, so enabling them before the end adds no outcome.
  HostReportCompletion withoutTicket = begin(HostReportOperation::playPause);
  telemetry->setIssueTickets(true);
  finish(withoutTicket, std::nullopt);

  // The phone sent a new consent between the begin and the end.
  HostReportCompletion revoked = begin(HostReportOperation::playPause);
  // The ticket taken by the begin above no longer holds when its end comes.
  telemetry->revoke();
  finish(revoked, std::nullopt);

  // Each begin asked for a ticket, but neither end recorded an operation.
  EXPECT_EQ(telemetry->calls(), (Calls{"ticket(diagnostics)", "ticket(diagnostics)"}));
}

TEST_F(MenuAppReportObserverTest, OnlyTheFirstCallOfACompletionOrOfItsCopiesCounts) {
  HostReportCompletion completion = begin(HostReportOperation::mute);
  HostReportCompletion copy = completion;
  // All three calls run in order on one thread; only the first success counts, and the later
  // failure and the copy's call are dropped.
  std::thread([&] {
    completion(std::nullopt);
    completion(HostReportFailure::unknown());
    copy(std::nullopt);
  }).join();
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(telemetry->calls(), (Calls{"ticket(diagnostics)", "operation(media,mute,success)"}));
}

TEST_F(MenuAppReportObserverTest, ConsentChangesReachTelemetryAndInvalidationStaysOnTheCallersThread) {
  // Cancelling revoked uploads is done at once, on the runtime's thread.
  std::thread::id caller;
  std::thread([&] {
    caller = std::this_thread::get_id();
    // No events are processed before the check below, so the cancellation must happen inside this
    // call, on this thread.
    observer->consentInvalidated();
  }).join();
  EXPECT_EQ(telemetry->calls(), Calls{"cancelRevokedRequests()"});

  auto stillCurrent = std::make_shared<std::atomic<bool>>(true);
  HostReportingConsent consent{true, false, [stillCurrent] { return stillCurrent->load(); }};
  auto call = [this, consent] { return observer->consentChanged(consent); };
  // Run from the pool thread, yet applyCompanionConsent is expected on the test's thread, the
  // second entry of threads().
  auto future = asio::co_spawn(pool.executor(), call, asio::use_future);
  test::runEventsUntil(future);
  EXPECT_EQ(telemetry->calls(),
            (Calls{"cancelRevokedRequests()", "applyCompanionConsent(usage=true,diagnostics=false)"}));
  EXPECT_EQ(telemetry->threads(), (std::vector{caller, std::this_thread::get_id()}));

  // The consent's own check is handed on, so telemetry sees when it stops being current.
  ASSERT_TRUE(telemetry->consentCheck());
  EXPECT_TRUE(telemetry->consentCheck()());
  *stillCurrent = false;
  EXPECT_FALSE(telemetry->consentCheck()());
}

TEST(MenuAppReportObserverWithoutGuiThread, ABeginAnswersWithACompletionThatRecordsNothing) {
  // Quitting: no application object runs the GUI thread's calls any more.
  auto telemetry = std::make_shared<test::FakeTelemetry>();
  // No application object exists here, so the coroutine must finish within pool.run's 10 s without
  // GUI events, and telemetry must see no call, not even a ticket.
  auto observer = std::make_shared<MenuAppReportObserver>(telemetry);
  test::IoThreadPool pool(1);
  auto call = [observer]() -> asio::awaitable<void> {
    HostReportCompletion completion = co_await observer->beginOperation(HostReportOperation::launch);
    completion(std::nullopt);
    co_await observer->consentChanged(HostReportingConsent{true, true, [] { return true; }});
  };
  pool.run(call, std::chrono::seconds(10));
  EXPECT_TRUE(telemetry->calls().empty());
}

}  // namespace
}  // namespace vemora
