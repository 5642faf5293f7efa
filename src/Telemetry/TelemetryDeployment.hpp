#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// What belongs to the operator of a deployment rather than to the source: the
// analytics ingestion endpoint and project key, and the addresses of the legal
// texts. They come from one deployment file:
//
//   {
//     "analytics": {
//       "endpoint": "https://ingest.example.com",
//       "projectKey": "<the prefix, then 20 to 100 letters or digits>",
//       "projectKeyPrefix": "<the 4 characters every project key starts with>",
//       "certificateAuthorities": "/absolute/path/to/authorities.pem"
//     },
//     "legal": {
//       "terms": "https://example.com/terms",
//       "privacy": "https://example.com/privacy",
//       "privacyEmail": "privacy@example.com"
//     }
//   }
//
// "certificateAuthorities" is optional: a PEM file of authorities trusted
// instead of the system's (for a test deployment; verification is never off).
// Without a complete, valid "analytics" object analytics stays off: nothing is
// queued, stored or sent.
struct TelemetryDeployment {
  struct Analytics {
    // "https://host[:port]": nothing after the authority.
    std::string endpoint;
    std::string ingestionHost;
    std::string projectKeyPrefix;
    std::string projectKey;
    std::optional<std::filesystem::path> certificateAuthorities;

    friend bool operator==(const Analytics&, const Analytics&) = default;
  };
  // Each address absent when the deployment gives none, or none that is valid.
  struct LegalAddresses {
    std::optional<std::string> terms;    // https
    std::optional<std::string> privacy;  // https
    std::optional<std::string> privacyEmail;

    friend bool operator==(const LegalAddresses&, const LegalAddresses&) = default;
  };

  std::optional<Analytics> analytics;
  LegalAddresses legal;
  // What was refused and why, one sentence each, for the diagnostics.
  std::vector<std::string> problems;

  // WENDREL_HOST_DEPLOYMENT_FILE when set, else "deployment.json" in the
  // settings folder (beside the user-defaults domains).
  static std::filesystem::path defaultFile();
  // The file read once per process, on first use.
  static const TelemetryDeployment& current();

  // A missing file configures nothing and is no problem; an unreadable one, or
  // one that is not a JSON object, configures nothing and says why.
  static TelemetryDeployment load(const std::filesystem::path& file);
  static TelemetryDeployment parse(std::string_view json);

  // A project key's accepted form: `prefix`, then 20 to 100 ASCII letters or
  // digits, and nothing else.
  static bool isAcceptedProjectKey(std::string_view key, std::string_view prefix);

  friend bool operator==(const TelemetryDeployment&, const TelemetryDeployment&) = default;
};

}  // namespace vemora
