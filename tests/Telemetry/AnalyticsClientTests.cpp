/*
 * Tests AnalyticsClient against a local IngestionServer, an HTTPS test server that records each
 * request and the events in its batches. The fixture builds each client's configuration with a
 * one-hour flush interval and a 20 ms retry delay. Both wait on a ManualTimeline that the test
 * moves by hand, and the configuration also carries an epoch header and a queue folder inside a
 * temporary directory. Tests capture events, flush, and then check the requests, batches, queue
 * file on disk and sleepers on the timeline. The cases cover the upload format, the beforeSend
 * hook, batch and queue limits, retries, gate refusals, interval uploads, the saved queue and
 * close.
 */
#include "Telemetry/AnalyticsClient.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "Telemetry/AnalyticsBatch.hpp"
#include "support/ConsentChoices.hpp"
#include "support/Eventually.hpp"
#include "support/IngestionServer.hpp"
#include "support/ManualTimeline.hpp"
#include "support/OpenEpoch.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::HttpsTestServer;
using test::IngestionServer;

using test::quietPeriod;

// Waited on timeline_, so a retry waits until a test advances the timeline by this much.
constexpr std::chrono::milliseconds retryDelay{20};

// Reads the n property as a string, or an empty one when it is absent; numbered events carry their
// index there.
std::string propertyN(const Json& event) { return event["properties"].value("n", ""); }

class AnalyticsClientTest : public testing::Test {
 protected:
  // A fresh configuration on each call. The server's deployment supplies the key, endpoint, host
  // and certificate authorities. The interval and the retries sleep on timeline_, so neither ends
  // until a test advances it.
  AnalyticsClient::Configuration configuration(const IngestionServer& server) {
    auto deployment = server.deployment();
    return {
        .projectToken = deployment.projectKey,
        .endpoint = deployment.endpoint,
        .ingestionHost = deployment.ingestionHost,
        .transport = {.certificateAuthorities = deployment.certificateAuthorities},
        .flushInterval = 1h,
        .retryDelay = retryDelay,
        .sleep = timeline_.sleepFunction(),
        .anonymousID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        .extraHeaders = {{"X-Vemora-Telemetry-Epoch", epoch_.identifier()}},
        .storageFolder = folder_.path() / "analytics" / deployment.projectKey,
        .beforeSend = nullptr,
    };
  }

  static void captureNumbered(AnalyticsClient& client, int from, int to) {
    for (int n = from; n < to; ++n) client.capture("numbered", {{"n", std::to_string(n)}});
  }

  // Follows storageFolder above: the queue is saved as queue.jsonl in the project key's folder.
  std::filesystem::path queueFile(const IngestionServer& server) const {
    return folder_.path() / "analytics" / server.deployment().projectKey / "queue.jsonl";
  }

  // The client's intervals and retries wait on this, moved by the test.
  test::ManualTimeline timeline_;
  // Supplies the epoch header, and lets a test withdraw consent, give it back and count refusals.
  test::OpenEpoch epoch_;
  test::TemporaryDirectory folder_;
};

TEST_F(AnalyticsClientTest, AnUploadIsOneBatchInTheDocumentedFormat) {
  IngestionServer server;
  AnalyticsClient client(configuration(server));
  // The time of day is noon plus 250 ms. The expected timestamps show the milliseconds as .250,
  // and the second event one second later.
  const auto capturedAt = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 250ms;
  client.capture("feature_opened", {{"feature", "media"}, {"count", 2}}, capturedAt);
  client.capture("first_connection", Json::object(), capturedAt + 1s);
  client.flush();

  // Waits for the request and for the second event decoded from it before reading the request.
  ASSERT_TRUE(server.server().waitForRequests(1, 20s));
  ASSERT_TRUE(server.waitForEvent("first_connection"));
  const test::ReceivedRequest request = server.server().requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/batch/");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const Json expected = {
      {"api_key", IngestionServer::projectKey},
      {"batch",
       {{{"event", "feature_opened"},
         {"properties", {{"feature", "media"}, {"count", 2}}},
         {"timestamp", "2024-05-01T12:00:00.250Z"},
         {"distinct_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}},
        {{"event", "first_connection"},
         {"properties", Json::object()},
         {"timestamp", "2024-05-01T12:00:01.250Z"},
         {"distinct_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}}},
  };
  // Parsed before the comparison, so key order and spacing in the body do not matter.
  EXPECT_EQ(Json::parse(request.body), expected);
}

TEST_F(AnalyticsClientTest, TheHookRewritesPropertiesAndIdOrDropsTheEvent) {
  IngestionServer server;
  auto settings = configuration(server);
  std::atomic<int> calls{0};
  // Counts every call. Returning nullopt drops the event; otherwise the rewritten copy is what
  // gets uploaded.
  settings.beforeSend = [&](AnalyticsEvent event) -> std::optional<AnalyticsEvent> {
    ++calls;
    if (event.event == "dropped") return std::nullopt;
    event.properties = {{"rewritten", true}};
    event.distinctID = "someone else";
    return event;
  };
  AnalyticsClient client(std::move(settings));
  // The hook may run on any thread that captures.
  std::thread other([&] { client.capture("dropped", {{"secret", "x"}}); });
  other.join();
  client.capture("kept", {{"secret", "x"}});
  client.flush();

  ASSERT_TRUE(server.waitForEvent("kept"));
  // Waits quietPeriod after the kept event arrives, so that any upload of the dropped event would
  // also be seen.
  std::this_thread::sleep_for(quietPeriod);
  auto events = server.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"], Json({{"rewritten", true}}));
  EXPECT_EQ(events[0]["distinct_id"], "someone else");
  // Two calls: the hook ran for the dropped event as well.
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(AnalyticsClientTest, TwentyFiveQueuedEventsStartAnUpload) {
  IngestionServer server;
  AnalyticsClient client(configuration(server));
  // Events 0 to 23, 24 in all, are below the threshold, so no connection may open within
  // quietPeriod.
  captureNumbered(client, 0, 24);
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(server.server().connectionCount(), 0u) << "an upload started before 25 events were queued";

  // The 25th capture starts an upload without a flush, and all 25 events arrive in one batch.
  captureNumbered(client, 24, 25);
  ASSERT_TRUE(server.waitForEvents([](const Json&) { return true; }, 25));
  EXPECT_EQ(server.batches().size(), 1u);
}

TEST_F(AnalyticsClientTest, TheQueueKeepsTheNewest500AndUploadsThemInBatchesOf50) {
  IngestionServer server;
  auto settings = configuration(server);
  // Far above 520, so captures alone start no upload.
  settings.flushAt = 10'000;
  AnalyticsClient client(std::move(settings));
  // 520 events into a queue that keeps 500 push out events 0 to 19, which leaves 20 to 519.
  captureNumbered(client, 0, 520);
  client.flush();

  ASSERT_TRUE(server.waitForEvents([](const Json&) { return true; }, 500));
  std::this_thread::sleep_for(quietPeriod);
  auto batches = server.batches();
  // 500 events in batches of 50 make 10.
  ASSERT_EQ(batches.size(), 10u);
  for (const Json& batch : batches) EXPECT_EQ(batch["batch"].size(), 50u);
  auto events = server.events();
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(propertyN(events.front()), "20");
  EXPECT_EQ(propertyN(events.back()), "519");
}

TEST_F(AnalyticsClientTest, EventsDroppedWhileTheirBatchIsOutTakeNoNewerOnesWithThem) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> requests{0};
  IngestionServer server([&](HttpsTestServer::Exchange& exchange) {
    // Holds the first request for up to 20 s, so its batch stays out while more events are
    // captured.
    if (requests++ == 0) released.wait_for(20s);
    HttpsTestServer::answerOk(exchange);
  });
  auto settings = configuration(server);
  settings.flushAt = 10'000;
  AnalyticsClient client(std::move(settings));
  captureNumbered(client, 0, 50);
  client.flush();
  ASSERT_TRUE(server.server().waitForRequests(1, 20s));
  // While the first batch is out, 500 newer events push it out of the queue.
  captureNumbered(client, 50, 550);
  std::this_thread::sleep_for(100ms);
  release.set_value();

  // All 550 arrive, in order from 0 to 549. The batch that was out is still uploaded once
  // released, and it takes none of the newer events with it.
  ASSERT_TRUE(server.waitForEvents([](const Json&) { return true; }, 550));
  auto events = server.events();
  for (int n = 0; n < 550; ++n) EXPECT_EQ(propertyN(events.at(n)), std::to_string(n));
}

// Each retry waits exactly retryDelay on the client's clock. Once the batch's last
// attempt has been answered, a flush uploads again without the clock moving: the
// batch when it was kept, with the event captured since.
TEST_F(AnalyticsClientTest, ServerErrorsAndTransportFailuresAreRetriedThreeTimes) {
  // expectedAttempts counts the requests for the first batch; keptForTheNextFlush says whether
  // event 0 goes out again with event 1.
  struct Case {
    const char* name;
    std::function<void(HttpsTestServer::Exchange&, int attempt)> answer;
    std::size_t expectedAttempts;
    bool keptForTheNextFlush;
  };
  const Case cases[] = {
      {"three server errors, then success",
       [](HttpsTestServer::Exchange& exchange, int attempt) {
         exchange.readBody();
         // attempt counts from 0, so attempts 0 to 2 get 503 and attempt 3, the fourth request,
         // succeeds.
         exchange.write(attempt < 3 ? HttpsTestServer::response(503, "Unavailable", "")
                                    : HttpsTestServer::response(200, "OK", "ok"));
       },
       4, false},
      {"server errors throughout",
       [](HttpsTestServer::Exchange& exchange, int) {
         exchange.readBody();
         exchange.write(HttpsTestServer::response(500, "Error", ""));
       },
       4, true},
      // A connection closed without an answer is a transport failure.
      {"no answer throughout", [](HttpsTestServer::Exchange& exchange, int) { exchange.readBody(); }, 4, true},
      {"too many requests throughout",
       [](HttpsTestServer::Exchange& exchange, int) {
         exchange.readBody();
         exchange.write(HttpsTestServer::response(429, "Too Many Requests", ""));
       },
       4, true},
      {"a request the endpoint refuses",
       [](HttpsTestServer::Exchange& exchange, int) {
         exchange.readBody();
         // A 400 is not retried: one attempt, and the batch is not kept.
         exchange.write(HttpsTestServer::response(400, "Bad Request", ""));
       },
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> attempts{0};
    // attempts rises with each request, and each request is answered by the case's rule.
    IngestionServer server([&](HttpsTestServer::Exchange& exchange) { c.answer(exchange, attempts++); });
    // A queue of the case's own: a kept batch would otherwise reach the next case.
    test::TemporaryDirectory storage;
    auto settings = configuration(server);
    settings.storageFolder = storage.path() / "analytics";
    AnalyticsClient client(std::move(settings));
    client.capture("numbered", {{"n", "0"}});
    client.flush();
    // With four expected attempts this loop runs three times; the single-attempt case skips it.
    for (std::size_t attempt = 1; attempt < c.expectedAttempts; ++attempt) {
      ASSERT_TRUE(server.server().waitForRequests(attempt, 20s));
      // The upload interval and the retry.
      ASSERT_TRUE(timeline_.waitForSleepers(2)) << "no retry after attempt " << attempt;
      // Advancing 1 ns short of the 20 ms leaves both sleepers waiting. The last nanosecond
      // releases the retry while the hour-long interval keeps sleeping.
      timeline_.advance(retryDelay - 1ns);
      EXPECT_EQ(timeline_.pendingSleepers(), 2u) << "the retry came early";
      timeline_.advance(1ns);
    }
    ASSERT_TRUE(server.server().waitForRequests(c.expectedAttempts, 20s));

    client.capture("numbered", {{"n", "1"}});
    // Once its body has arrived whole.
    ASSERT_TRUE(test::eventually([&] {
      client.flush();
      return server.batches().size() > c.expectedAttempts;
    })) << "the batch's upload still waits for a retry";
    // Exactly one request beyond the attempts, so the flushes started a single upload.
    ASSERT_EQ(server.server().requests().size(), c.expectedAttempts + 1);
    const Json lastUpload = server.batches().back();
    std::vector<std::string> uploaded;
    for (const Json& event : lastUpload["batch"]) uploaded.push_back(propertyN(event));
    const std::vector<std::string> expected =
        c.keptForTheNextFlush ? std::vector<std::string>{"0", "1"} : std::vector<std::string>{"1"};
    EXPECT_EQ(uploaded, expected);
  }
}

// A refusal of the gate is final for the batch: however soon the consent comes
// back, the batch is not retried, and waits for the next flush.
TEST_F(AnalyticsClientTest, AGateRefusalIsNeverRetriedAndTheBatchWaitsForTheNextFlush) {
  IngestionServer server;
  AnalyticsClient client(configuration(server));
  client.capture("numbered", {{"n", "0"}});
  // Consent is withdrawn before the flush, so the upload is refused at the gate and the refusal is
  // counted.
  epoch_.withdraw();
  client.flush();
  ASSERT_TRUE(test::eventually([&] { return epoch_.refusals() > 0; }));
  // Consent is given back at once, and the batch must not wait for a retry.
  epoch_.giveBack();

  // A batch waiting for a retry would hold every flush until the clock moved.
  ASSERT_TRUE(test::eventually([&] {
    client.flush();
    return server.server().connectionCount() > 0;
  }));
  ASSERT_TRUE(server.waitForEvent("numbered"));
  // One request: the refused attempt never reached the server.
  EXPECT_EQ(server.server().requests().size(), 1u);
  // Only the interval sleeps; a waiting retry would make two sleepers.
  EXPECT_EQ(timeline_.pendingSleepers(), 1u) << "a retry waits";
}

TEST_F(AnalyticsClientTest, UploadsStartEveryIntervalWithoutAFlush) {
  IngestionServer server;
  auto settings = configuration(server);
  // The interval also sleeps on the timeline, so it ends only once the test has advanced 200 ms.
  settings.flushInterval = 200ms;
  AnalyticsClient client(std::move(settings));
  client.capture("numbered", {{"n", "0"}});
  // Queued (and so saved) before the interval can end.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(queueFile(server)); }));
  ASSERT_TRUE(timeline_.waitForSleepers(1));
  // 1 ns short of the interval, the sleeper is still waiting; the last nanosecond ends it.
  timeline_.advance(200ms - 1ns);
  EXPECT_EQ(timeline_.pendingSleepers(), 1u) << "the interval ended early";
  timeline_.advance(1ns);
  EXPECT_TRUE(server.waitForEvent("numbered"));
  // The next interval begins.
  EXPECT_TRUE(timeline_.waitForSleepers(1));
}

TEST_F(AnalyticsClientTest, TheQueueSurvivesTheClientInAPrivateFileOfJsonLines) {
  IngestionServer server;
  {
    AnalyticsClient client(configuration(server));
    captureNumbered(client, 0, 3);
    // Written on the client's own thread soon after the captures, possibly in
    // more than one save: the client may close only once all three are in.
    auto savedLines = [&] {
      std::ifstream stream(queueFile(server));
      // Counts newline bytes, one for each saved line.
      return std::count(std::istreambuf_iterator<char>(stream), {}, '\n');
    };
    EXPECT_TRUE(test::eventually([&] { return savedLines() == 3; }));
  }
  ASSERT_TRUE(std::filesystem::exists(queueFile(server)));
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(::stat(queueFile(server).c_str(), &file), 0);
  ASSERT_EQ(::stat(queueFile(server).parent_path().c_str(), &folder), 0);
  // 0600 gives only the owner read and write on the file, and 0700 gives only the owner access to
  // its folder.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // The interval never ended and nothing was flushed, so no upload took place.
  EXPECT_EQ(server.server().connectionCount(), 0u);

  std::string lines;
  {
    std::ifstream stream(queueFile(server));
    for (std::string line; std::getline(stream, line);) {
      // Each saved line must parse and pass the batch's entry check.
      EXPECT_TRUE(AnalyticsBatch::isEntry(Json::parse(line))) << line;
      lines += line + "\n";
    }
  }
  // A damaged line, and one of another shape, are left behind; the rest is uploaded.
  std::ofstream(queueFile(server)) << "{\"event\":\"broken\"\n[1,2]\n" << lines;

  // A new client on the same folder reads the queue back, skips the two bad lines at its head and
  // uploads events 0 to 2 in order.
  AnalyticsClient next(configuration(server));
  next.flush();
  ASSERT_TRUE(server.waitForEvents([](const Json&) { return true; }, 3));
  auto events = server.events();
  ASSERT_EQ(events.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(propertyN(events[n]), std::to_string(n));
}

// The queue file lies in the user's data folder, where any of the user's programs
// can write. A line nested 200,000 levels deep is left behind as a damaged one
// is: kept, writing the queue back recursed once per level and overflowed the
// stack at the first save.
TEST_F(AnalyticsClientTest, AQueuedLineNestedTooDeeplyIsLeftBehindAndTheQueueIsSavedWithoutIt) {
  IngestionServer server;
  auto entry = [](const std::string& event, const std::string& properties) {
    // Builds a queue line by joining strings, so the properties text goes into the file without
    // being parsed.
    return R"({"event":")" + event + R"(","properties":)" + properties +
           R"(,"timestamp":"2024-03-01T10:00:00.000Z","distinct_id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})" + "\n";
  };
  // 200,000 opening brackets and as many closing ones: well-formed JSON, nested that deep.
  const std::string deep = R"({"levels":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  std::filesystem::create_directories(queueFile(server).parent_path());
  std::ofstream(queueFile(server)) << entry("before", "{}") << entry("deep", deep) << entry("after", "{}");

  AnalyticsClient client(configuration(server));
  // The capture makes the client save its queue, which must now be written without the deep line.
  client.capture("captured", {});
  auto savedEvents = [&] {
    std::vector<std::string> events;
    std::ifstream stream(queueFile(server));
    for (std::string line; std::getline(stream, line);) events.push_back(Json::parse(line).value("event", ""));
    return events;
  };
  // Three lines: before, after and the new capture, with the deep one gone.
  EXPECT_TRUE(test::eventually([&] { return savedEvents().size() == 3; })) << savedEvents().size();
  EXPECT_EQ(savedEvents(), (std::vector<std::string>{"before", "after", "captured"}));
}

TEST_F(AnalyticsClientTest, NothingIsQueuedOrSentAfterClose) {
  IngestionServer server;
  AnalyticsClient client(configuration(server));
  // Closed before any capture, so nothing may reach the server or the disk.
  client.close();
  client.capture("numbered", {{"n", "0"}});
  client.flush();
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(server.server().connectionCount(), 0u);
  // Not even the queue file is created.
  EXPECT_FALSE(std::filesystem::exists(queueFile(server)));
}

}  // namespace
}  // namespace vemora
