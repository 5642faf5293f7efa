/*
 * Tests TelemetryTransport, which sends a telemetry request over HTTPS only when it keeps the
 * transport's rule. The rule requires a lowercase https scheme, the transport's host, an exact
 * upload path and exactly one epoch header naming an open epoch. Requests go to a loopback
 * HttpsTestServer whose certificate is issued by a test authority whose PEM file the transport is
 * given. A static epoch registry, driven by openEpoch, disable, cancelRevokedRequests,
 * registeredTask, unregister and registeredTaskCount, keeps each epoch's outbound tasks. Closing
 * or revoking an epoch cancels its tasks, and they end refused. Requests run either through send,
 * awaited on an IoThreadPool, or through startLoading, which reports to a
 * TelemetryTransportClient.
 */
#include "Telemetry/TelemetryTransport.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <barrier>
#include <fstream>
#include <future>
#include <thread>

#include "Base/Async/WithLock.hpp"
#include "Telemetry/UUID.hpp"
#include "support/HttpsTestServer.hpp"
#include "support/IoThreadPool.hpp"
#include "support/OpenEpoch.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestCertificateAuthority.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HttpsTestServer;

// The ceiling on every wait in this file, so that a hang fails a test instead of stalling the run.
constexpr auto bound = 20s;

using test::OpenEpoch;

// Exactly one of the two is set after a send. refused() separates the transport's own refusals
// from network failures, which are a different Kind.
struct Outcome {
  std::optional<TelemetryResponse> response;
  std::optional<TelemetryTransportError> error;
  bool refused() const { return error && error->isRefusal(); }
};

// `pool` runs the awaiting coroutine; it must outlive `transport`, whose upload
// thread resumes the coroutine there even after a test gave up waiting.
Outcome sendRequest(test::IoThreadPool& pool, TelemetryTransport& transport, TelemetryRequest request) {
  // Only TelemetryTransportError is caught into the outcome. Any other exception leaves the
  // coroutine and goes to pool.run, which also gives up after bound.
  return pool.run(
      [&transport, request]() -> asio::awaitable<Outcome> {
        Outcome outcome;
        try {
          outcome.response = co_await transport.send(request);
        } catch (const TelemetryTransportError& error) {
          outcome.error = error;
        }
        co_return outcome;
      },
      bound);
}

// Records a request's messages and lets the test act the moment the head arrives.
class RecordingClient final : public TelemetryTransportClient {
 public:
  // Called on whichever thread delivers the head, after the head is stored and outside the lock. A
  // test can therefore close an epoch from it while the response is half read.
  std::function<void()> onHead;
  // Set by didFinishLoading or didFail. Only one of them may arrive per request, since a promise's
  // value can be set once.
  std::promise<void> done;

  void didReceive(const TelemetryResponse& head) override {
    withLock(mutex_, [&] { head_ = head; });
    if (onHead) onHead();
  }
  // Appends each chunk in arrival order, so loaded() returns the whole body received so far.
  void didLoad(std::span<const std::uint8_t> data) override {
    withLock(mutex_, [&] { loaded_.insert(loaded_.end(), data.begin(), data.end()); });
  }
  void didFinishLoading() override { done.set_value(); }
  void didFail(const TelemetryTransportError& error) override {
    withLock(mutex_, [&] { error_ = error; });
    done.set_value();
  }
  // These accessors return copies taken under the lock, so a test reads a consistent value while
  // transport threads still write.
  std::optional<TelemetryResponse> head() {
    return withLock(mutex_, [&] { return head_; });
  }
  Bytes loaded() {
    return withLock(mutex_, [&] { return loaded_; });
  }
  std::optional<TelemetryTransportError> error() {
    return withLock(mutex_, [&] { return error_; });
  }

 private:
  std::mutex mutex_;
  std::optional<TelemetryResponse> head_;
  Bytes loaded_;
  std::optional<TelemetryTransportError> error_;
};

// A one-time signal a server handler waits for, never longer than the bound.
class Release {
 public:
  void open() { promise_.set_value(); }
  void await() { future_.wait_for(bound); }

 private:
  std::promise<void> promise_;
  // Shared so that more than one handler can wait on the same release.
  std::shared_future<void> future_ = promise_.get_future().share();
};

class TelemetryTransportTest : public testing::Test {
 protected:
  TelemetryTransportTest() {
    // Nothing in these tests may reach a proxy: only the loopback server.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    // Written in the constructor body, after transport_ was built with this path, yet before any
    // test sends a request.
    std::ofstream(authorityFile_) << authority_.certificatePEM();
  }

  // Without an argument the transport gets its default request timeout. The impatient transport
  // below passes one second.
  TelemetryTransport::Options trusting(std::chrono::seconds timeout = TelemetryTransport::requestTimeout) const {
    return {authorityFile_, timeout};
  }

  // A request that keeps the rule: a POST with the epoch header and a two-event JSON body. Tests
  // change one part of it to break the rule.
  TelemetryRequest upload(const HttpsTestServer& server, const std::string& path, const OpenEpoch& epoch) const {
    return {
        "POST",
        server.url(path),
        {{"Content-Type", "application/json"}, {"x-vemora-telemetry-epoch", epoch.identifier()}, {"X-Batch-Size", "2"}},
        bytesOf(R"({"batch":[{"event":"feature_opened"},{"event":"first_connection"}]})")};
  }

  Outcome send(TelemetryTransport& transport, TelemetryRequest request) {
    return sendRequest(pool_, transport, std::move(request));
  }
  Outcome send(TelemetryRequest request) { return send(transport_, std::move(request)); }

  test::TestCertificateAuthority authority_;
  test::TemporaryDirectory folder_;
  std::filesystem::path authorityFile_ = folder_.path() / "authority.pem";
  // Declared before transport_, so it is destroyed after it, as sendRequest requires of the pool.
  test::IoThreadPool pool_{1};
  TelemetryTransport transport_{"localhost", trusting()};
};

TEST_F(TelemetryTransportTest, ARequestUnderTheCurrentEpochArrivesWithoutTheEpochHeader) {
  HttpsTestServer server(authority_.issue("localhost"));
  OpenEpoch epoch;
  TelemetryRequest request = upload(server, "/batch", epoch);

  Outcome outcome = send(request);
  ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->what() : "");
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_EQ(outcome.response->body, bytesOf("ok"));

  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  const test::ReceivedRequest& arrived = received[0];
  EXPECT_EQ(arrived.method, "POST");
  EXPECT_EQ(arrived.target, "/batch");
  EXPECT_EQ(arrived.body, std::string(request.body.begin(), request.body.end()));
  // Searching the raw head checks that the identifier was sent under no header name at all, not
  // only under the epoch header.
  EXPECT_EQ(arrived.head.find(epoch.identifier()), std::string::npos) << arrived.head;
  EXPECT_EQ(arrived.header("X-Vemora-Telemetry-Epoch"), std::nullopt);
  // Everything else is as the client made it, and nothing of libcurl's own is added.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "localhost:" + std::to_string(server.port())},
      {"Content-Type", "application/json"},
      {"X-Batch-Size", "2"},
      {"Content-Length", std::to_string(request.body.size())},
  };
  // The server keeps headers in order, so the comparison also checks that the client's order is
  // kept and that Content-Length is the only header added.
  EXPECT_EQ(arrived.headers, expected) << arrived.head;
  // The finished task has been unregistered while the epoch stays open. That gives 0, whereas a
  // closed epoch gives nullopt.
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), 0u);
}

TEST_F(TelemetryTransportTest, EachUploadPathIsAllowedAsWrittenOrPercentEncoded) {
  HttpsTestServer server(authority_.issue("localhost"));
  OpenEpoch epoch;
  // Both literal and percent-encoded spellings are accepted, with or without a trailing slash
  // where the rule allows one.
  for (std::string path : {"/batch/", "/i/v0/e", "/i/v0/e/", "/%62atch", "/batch%2F"}) {
    Outcome outcome = send(upload(server, path, epoch));
    ASSERT_TRUE(outcome.response) << path << ": " << (outcome.error ? outcome.error->what() : "");
    EXPECT_EQ(outcome.response->statusCode, 200) << path;
  }
  // One request per path reached the server, so none was merged or retried.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(TelemetryTransportTest, RequestsOutsideTheRuleAreRefusedWithoutAConnection) {
  HttpsTestServer server(authority_.issue("localhost"));
  OpenEpoch epoch;
  OpenEpoch withdrawn;
  withdrawn.withdraw();
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::function<void(TelemetryRequest&)> change;
  };
  // Each case breaks the rule in exactly one way, whether in the epoch header, scheme, host or
  // path. The path must match exactly: it is not matched case-insensitively, no dot segment is
  // resolved, and a deeper path is refused.
  const Case cases[] = {
      {"no epoch header", [](TelemetryRequest& r) { r.removeHeader(TelemetryTransport::epochHeader); }},
      {"an epoch never opened",
       [](TelemetryRequest& r) {
         r.removeHeader(TelemetryTransport::epochHeader);
         r.headers.emplace_back("X-Vemora-Telemetry-Epoch", UUID::random().uuidString());
       }},
      {"an epoch whose consent was withdrawn before any sweep",
       [&](TelemetryRequest& r) {
         r.removeHeader(TelemetryTransport::epochHeader);
         r.headers.emplace_back("X-Vemora-Telemetry-Epoch", withdrawn.identifier());
       }},
      {"the epoch header twice",
       [&](TelemetryRequest& r) { r.headers.emplace_back("X-Vemora-Telemetry-Epoch", epoch.identifier()); }},
      {"plain http", [&](TelemetryRequest& r) { r.url = "http://localhost:" + port + "/batch"; }},
      {"the scheme in capitals", [&](TelemetryRequest& r) { r.url = "HTTPS://localhost:" + port + "/batch"; }},
      {"another host", [&](TelemetryRequest& r) { r.url = "https://127.0.0.1:" + port + "/batch"; }},
      {"below an upload path", [&](TelemetryRequest& r) { r.url = server.url("/batch/x"); }},
      {"a path in capitals", [&](TelemetryRequest& r) { r.url = server.url("/BATCH"); }},
      {"no path", [&](TelemetryRequest& r) { r.url = "https://localhost:" + port; }},
      {"an upload path reached through a dot segment", [&](TelemetryRequest& r) { r.url = server.url("/x/../batch"); }},
      {"an encoded NUL", [&](TelemetryRequest& r) { r.url = server.url("/batch%00"); }},
      {"not a URL", [](TelemetryRequest& r) { r.url = "batch"; }},
  };
  for (const auto& c : cases) {
    TelemetryRequest request = upload(server, "/batch", epoch);
    c.change(request);
    // permits answers without sending. The send that follows must agree by ending refused.
    EXPECT_FALSE(transport_.permits(request)) << c.name;
    Outcome outcome = send(request);
    EXPECT_TRUE(outcome.refused()) << c.name;
  }
  // No refused request opened even a connection, so the check comes before any network work.
  EXPECT_EQ(server.connectionCount(), 0u);
  // The unchanged request is still permitted, which pins each refusal on its one change.
  EXPECT_TRUE(transport_.permits(upload(server, "/batch", epoch)));
}

TEST_F(TelemetryTransportTest, ARedirectIsHandedBackAsTheResponseAndNotFollowed) {
  std::string location;
  HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange& exchange) {
    exchange.readBody();
    if (exchange.request().target == "/batch") {
      // The 302 names an upload path the rule allows, so not following it is the transport's
      // choice and not a refusal.
      exchange.write(HttpsTestServer::response(302, "Found", "", {"Location: " + location}));
    } else {
      exchange.write(HttpsTestServer::response(200, "OK", "followed"));
    }
  });
  // Set after construction because the URL needs the server's port. The handler reads it by
  // reference when the request arrives.
  location = server.url("/i/v0/e");
  OpenEpoch epoch;
  Outcome outcome = send(upload(server, "/batch", epoch));
  ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->what() : "");
  EXPECT_EQ(outcome.response->statusCode, 302);
  EXPECT_NE(std::find(outcome.response->headers.begin(), outcome.response->headers.end(),
                      std::pair<std::string, std::string>("Location", location)),
            outcome.response->headers.end());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TelemetryTransportTest, AnEpochClosedAfterTheHeadersDeliversNoBodyAndEndsRefused) {
  Release body;
  HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange& exchange) {
    exchange.readBody();
    // The head and Content-Length go out at once, and the five body bytes wait for the release.
    exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
    body.await();
    exchange.write("hello");
  });
  OpenEpoch epoch;
  auto client = std::make_shared<RecordingClient>();
  auto finished = client->done.get_future();
  // The epoch is closed before the body is released, so the body can only arrive after the close
  // and must be withheld.
  client->onHead = [&] {
    TelemetryTransport::disable(epoch.identifier());
    body.open();
  };
  transport_.startLoading(upload(server, "/batch", epoch), client);

  ASSERT_EQ(finished.wait_for(bound), std::future_status::ready);
  ASSERT_TRUE(client->head());
  EXPECT_EQ(client->head()->statusCode, 200);
  // None of the body reached the client, although the server sent all of it once released.
  EXPECT_TRUE(client->loaded().empty());
  ASSERT_TRUE(client->error());
  EXPECT_TRUE(client->error()->isRefusal());
  // nullopt, not 0: closing the epoch removed it from the registry altogether.
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), std::nullopt);
}

TEST_F(TelemetryTransportTest, ClosingAnEpochWhileItsUploadAwaitsTheResponseCutsItOff) {
  Release answer;
  HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange& exchange) {
    exchange.readBody();
    answer.await();
    exchange.write(HttpsTestServer::response(200, "OK", "late"));
  });
  OpenEpoch epoch;
  auto pending = std::async(std::launch::async, [&] { return send(upload(server, "/batch", epoch)); });
  // Waiting for the server to record the request guarantees the task is registered and in flight
  // before the close.
  ASSERT_TRUE(server.waitForRequests(1, bound));
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), 1u);

  TelemetryTransport::disable(epoch.identifier());
  // The refusal arrives while the server still holds its answer back.
  ASSERT_EQ(pending.wait_for(bound), std::future_status::ready);
  // Lets the handler finish so the server can shut down.
  answer.open();
  EXPECT_TRUE(pending.get().refused());
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), std::nullopt);
}

TEST_F(TelemetryTransportTest, ARevokeDuringASlowUploadAbortsIt) {
  Release hangUp;
  // The server never reads the body, so the upload stalls once the socket
  // buffers are full.
  HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange&) { hangUp.await(); });
  OpenEpoch epoch;
  TelemetryRequest request = upload(server, "/batch", epoch);
  // The 32 MiB body is far more than socket buffers hold, so the send is still writing when the
  // revoke comes.
  request.body = Bytes(32 * 1024 * 1024, 'x');
  auto pending = std::async(std::launch::async, [&] { return send(request); });
  ASSERT_TRUE(server.waitForRequests(1, bound));

  // Withdrawing consent alone closes nothing. The sweep that follows finds the epoch revoked,
  // closes it and cancels the stalled upload.
  epoch.withdraw();
  TelemetryTransport::cancelRevokedRequests();
  ASSERT_EQ(pending.wait_for(bound), std::future_status::ready);
  hangUp.open();
  EXPECT_TRUE(pending.get().refused());
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), std::nullopt);
}

TEST_F(TelemetryTransportTest, NetworkFailuresOfAPermittedRequestPassThroughAsTransportErrors) {
  OpenEpoch epoch;
  {
    // Certificate and host name are always verified.
    HttpsTestServer server(authority_.issue("other.example"));
    Outcome outcome = send(upload(server, "/batch", epoch));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), TelemetryTransportError::Kind::transport) << outcome.error->what();
    EXPECT_EQ(server.requests().size(), 0u);
  }
  {
    // A certificate for the right host from an authority the transport was not given also fails
    // before any request.
    test::TestCertificateAuthority stranger;
    HttpsTestServer server(stranger.issue("localhost"));
    Outcome outcome = send(upload(server, "/batch", epoch));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), TelemetryTransportError::Kind::transport) << outcome.error->what();
    EXPECT_EQ(server.requests().size(), 0u);
  }
  {
    Release answer;
    HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange& exchange) {
      exchange.readBody();
      answer.await();
    });
    // A separate transport with a one-second timeout. The handler holds the answer until after the
    // send returns, so only the timeout can end it.
    TelemetryTransport impatient("localhost", trusting(1s));
    Outcome outcome = send(impatient, upload(server, "/batch", epoch));
    answer.open();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), TelemetryTransportError::Kind::transport) << outcome.error->what();
    // Timeouts are reported as transport errors whose message says "timed out", not as refusals.
    EXPECT_NE(std::string(outcome.error->what()).find("timed out"), std::string::npos) << outcome.error->what();
  }
  // All three tasks were unregistered even though they failed, and the epoch stays open.
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(epoch.identifier()), 0u);
}

TEST_F(TelemetryTransportTest, ATransportGoingAwayRefusesWhatIsInFlight) {
  Release answer;
  HttpsTestServer server(authority_.issue("localhost"), [&](HttpsTestServer::Exchange& exchange) {
    exchange.readBody();
    answer.await();
  });
  OpenEpoch epoch;
  auto transport = std::make_unique<TelemetryTransport>("localhost", trusting());
  auto inFlight = std::make_shared<RecordingClient>();
  auto queued = std::make_shared<RecordingClient>();
  auto inFlightDone = inFlight->done.get_future();
  auto queuedDone = queued->done.get_future();
  transport->startLoading(upload(server, "/batch", epoch), inFlight);
  // The second request waits behind the first, which is the only one the server sees.
  transport->startLoading(upload(server, "/batch", epoch), queued);
  ASSERT_TRUE(server.waitForRequests(1, bound));

  // Destroying the transport must end both the request on the wire and the queued one.
  transport.reset();
  answer.open();
  // Checked with no wait: both failures were delivered by the time the reset returned. The release
  // only frees the server's handler, which writes nothing.
  ASSERT_EQ(inFlightDone.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(queuedDone.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(inFlight->error() && inFlight->error()->isRefusal());
  EXPECT_TRUE(queued->error() && queued->error()->isRefusal());
  // The queued request never connected before the transport went away.
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(TelemetryEpochRegistry, SweepsCloseOnlyRevokedEpochsAndUnknownIdentifiersAreIgnored) {
  OpenEpoch kept;
  OpenEpoch revoked;
  const std::string failing = UUID::random().uuidString();
  // A consent check that throws is treated as a revoke, so the next sweep closes this epoch as
  // well.
  TelemetryTransport::openEpoch(failing, []() -> bool { throw std::runtime_error("consent check failed"); });
  // registeredTask registers a task under the epoch named by the request's header. No server or
  // transport is needed.
  TelemetryRequest request{"POST", "https://localhost/batch", {{"X-Vemora-Telemetry-Epoch", revoked.identifier()}}, {}};
  auto task = TelemetryTransport::registeredTask(request);
  ASSERT_TRUE(task);

  // Closing an identifier that was never opened is ignored, and the sweep that follows leaves the
  // open epoch's task alone.
  TelemetryTransport::disable("never opened");
  TelemetryTransport::cancelRevokedRequests();
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(revoked.identifier()), 1u);
  EXPECT_FALSE(task->isCancelled());

  revoked.withdraw();
  TelemetryTransport::cancelRevokedRequests();
  EXPECT_TRUE(task->isCancelled());
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(revoked.identifier()), std::nullopt);
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(failing), std::nullopt);
  // The sweep closes only revoked or failing epochs. The kept one is still open, with no tasks.
  EXPECT_EQ(TelemetryTransport::registeredTaskCount(kept.identifier()), 0u);
  // Unregistering from a closed epoch, and registering in one, do nothing.
  TelemetryTransport::unregister(task, request);
  // Registering in a closed epoch returns null, just as a request without the header does below.
  EXPECT_EQ(TelemetryTransport::registeredTask(request), nullptr);
  request.headers.clear();
  EXPECT_EQ(TelemetryTransport::registeredTask(request), nullptr);
}

// A consent check may call back into telemetry, which uses the registry: asking
// it under the registry's lock would deadlock.
TEST(TelemetryEpochRegistry, AConsentCheckThatUsesTheRegistryHoldsNoRegistrationUp) {
  for (const bool allowed : {true, false}) {
    const std::string identifier = UUID::random().uuidString();
    // The check itself queries the registry. It reports true only when it sees the epoch open and
    // the case allows it.
    TelemetryTransport::openEpoch(identifier, [identifier, allowed] {
      return TelemetryTransport::registeredTaskCount(identifier).has_value() && allowed;
    });
    TelemetryRequest request{"POST", "https://localhost/batch", {{"X-Vemora-Telemetry-Epoch", identifier}}, {}};
    // Detached: a registration that deadlocks must not hold the test up as well.
    auto registered = std::make_shared<std::promise<std::shared_ptr<TelemetryTransport::OutboundTask>>>();
    auto answer = registered->get_future();
    // The thread captures its promise and request by value, so it may outlive this loop if it
    // deadlocks.
    std::thread([registered, request] { registered->set_value(TelemetryTransport::registeredTask(request)); }).detach();
    ASSERT_EQ(answer.wait_for(bound), std::future_status::ready) << "allowed: " << allowed;
    EXPECT_EQ(answer.get() != nullptr, allowed);
    // A refused registration leaves nothing behind.
    EXPECT_EQ(TelemetryTransport::registeredTaskCount(identifier), allowed ? 1u : 0u);
    // Closes the epoch so the next pass starts with no leftover registrations.
    TelemetryTransport::disable(identifier);
  }
}

TEST(TelemetryEpochRegistry, ARevokeRacingARegistrationNeverLeavesATaskRegistered) {
  int registeredFirst = 0;
  // Two hundred runs give both orders a chance to occur. The barrier releases both threads
  // together so they race.
  for (int run = 0; run < 200; ++run) {
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    const std::string identifier = UUID::random().uuidString();
    TelemetryTransport::openEpoch(identifier, [allowed] { return allowed->load(); });
    TelemetryRequest request{"POST", "https://localhost/batch", {{"X-Vemora-Telemetry-Epoch", identifier}}, {}};
    // Odd runs revoke through a sweep, even runs close the epoch directly.
    const bool sweep = run % 2 == 1;

    std::barrier start(2);
    auto registering = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return TelemetryTransport::registeredTask(request);
    });
    auto revoking = std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      if (sweep) {
        allowed->store(false);
        TelemetryTransport::cancelRevokedRequests();
      } else {
        TelemetryTransport::disable(identifier);
      }
    });
    ASSERT_EQ(registering.wait_for(bound), std::future_status::ready) << "run " << run;
    ASSERT_EQ(revoking.wait_for(bound), std::future_status::ready) << "run " << run;
    std::shared_ptr<TelemetryTransport::OutboundTask> task = registering.get();

    // Whichever thread wins, the epoch ends closed.
    EXPECT_EQ(TelemetryTransport::registeredTaskCount(identifier), std::nullopt) << "run " << run;
    // A task that registered before the revoke must come back cancelled. Otherwise registeredTask
    // returned null.
    if (task) {
      ++registeredFirst;
      EXPECT_TRUE(task->isCancelled()) << "run " << run;
      // The registry let go of it when it closed the epoch.
      EXPECT_EQ(task.use_count(), 1) << "run " << run;
    }
  }
  // Both orders happen; the count is only reported, since it depends on scheduling.
  RecordProperty("registered_before_the_revoke", registeredFirst);
}

}  // namespace
}  // namespace vemora
