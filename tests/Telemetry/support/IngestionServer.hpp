#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpsTestServer.hpp"
#include "Telemetry/TelemetryDeployment.hpp"
#include "TestCertificateAuthority.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

// An analytics ingestion endpoint on the loopback interface: the HTTPS test
// server with a certificate of a test authority, which the deployment it
// describes trusts instead of the system's. Every upload body is read as the
// client's batch format.
class IngestionServer {
 public:
  static constexpr const char* projectKeyPrefix = "tst_";
  static constexpr const char* projectKey = "tst_0123456789abcdefABCDEF01";

  explicit IngestionServer(HttpsTestServer::Handler handler = HttpsTestServer::answerOk);

  TelemetryDeployment::Analytics deployment() const;
  // The authorities file the deployment names.
  const std::filesystem::path& authorityFile() const { return authorityFile_; }
  HttpsTestServer& server() { return server_; }

  // Every upload body that arrived whole, parsed.
  std::vector<nlohmann::json> batches() const;
  // The events of every batch, in arrival order.
  std::vector<nlohmann::json> events() const;
  // Whether events for which `matches` holds have arrived, `count` of them, within `timeout`.
  bool waitForEvents(const std::function<bool(const nlohmann::json&)>& matches, std::size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool waitForEvent(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // How many events named `name` arrived.
  std::size_t count(const std::string& name) const;

 private:
  TestCertificateAuthority authority_;
  TemporaryDirectory folder_;
  std::filesystem::path authorityFile_;
  HttpsTestServer server_;
};

}  // namespace vemora::test
