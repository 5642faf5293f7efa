/*
 * Sets up a loopback ingestion endpoint for telemetry tests. It writes the test authority's
 * certificate to a file, starts an HttpsTestServer with a certificate for localhost, and describes
 * both as an analytics deployment. The accessors reread every recorded request on each call,
 * parsing bodies as JSON batches and flattening their events, so the waits poll rather than block.
 */
#include "IngestionServer.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vemora::test {

namespace {

// Also sets no_proxy in both spellings for the whole process. The returned path goes into the
// deployment so that the client trusts this authority.
std::filesystem::path writtenAuthority(const std::filesystem::path& folder, const TestCertificateAuthority& authority) {
  // Nothing in these tests may reach a proxy: only the loopback server.
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  std::filesystem::path file = folder / "authority.pem";
  std::ofstream(file) << authority.certificatePEM();
  return file;
}

}  // namespace

// writtenAuthority needs folder_ and authority_ already built, so they must be declared before
// authorityFile_.
IngestionServer::IngestionServer(HttpsTestServer::Handler handler)
    : authorityFile_(writtenAuthority(folder_.path(), authority_)),
      server_(authority_.issue("localhost"), std::move(handler)) {}

TelemetryDeployment::Analytics IngestionServer::deployment() const {
  return {
      .endpoint = server_.url(""),
      .ingestionHost = "localhost",
      .projectKeyPrefix = projectKeyPrefix,
      .projectKey = projectKey,
      .certificateAuthorities = authorityFile_,
  };
}

std::vector<nlohmann::json> IngestionServer::batches() const {
  std::vector<nlohmann::json> bodies;
  for (const ReceivedRequest& request : server_.requests()) {
    // Parses without exceptions, and any body that is not JSON, such as an empty body the handler
    // never read, is skipped.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_discarded()) bodies.push_back(std::move(body));
  }
  return bodies;
}

std::vector<nlohmann::json> IngestionServer::events() const {
  std::vector<nlohmann::json> all;
  for (const nlohmann::json& body : batches()) {
    // Bodies without an array named batch add no events.
    if (!body.contains("batch") || !body["batch"].is_array()) continue;
    for (const nlohmann::json& event : body["batch"]) all.push_back(event);
  }
  return all;
}

bool IngestionServer::waitForEvents(const std::function<bool(const nlohmann::json&)>& matches, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  // Each pass counts all matching events from the start and checks again every 10 ms; it checks at
  // least once even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t found = 0;
    for (const nlohmann::json& event : events()) found += matches(event) ? 1 : 0;
    if (found >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool IngestionServer::waitForEvent(const std::string& name, std::chrono::milliseconds timeout) const {
  // An event with no event field counts under the empty name.
  return waitForEvents([&](const nlohmann::json& event) { return event.value("event", "") == name; }, 1, timeout);
}

std::size_t IngestionServer::count(const std::string& name) const {
  std::size_t found = 0;
  for (const nlohmann::json& event : events()) found += event.value("event", "") == name ? 1 : 0;
  return found;
}

}  // namespace vemora::test
