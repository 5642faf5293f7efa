#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Support/FileProblems.hpp"
#include "UserDefaults/SettingsFolder.hpp"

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
  // Set when the file is not one to trust, as one line naming it and its
  // owner or mode ("the deployment file /x, which belongs to another user (uid
  // 65534), is not used"), about the path at fault (the file, or the folder
  // that holds it, or one above): nothing in it is read, and the host does not
  // start.
  std::optional<FileProblem> refusal;

  // The name of the deployment file in the settings folder.
  static constexpr std::string_view fileName = SettingsFolder::deploymentFile.name;

  // The deployment read once per process, on first use: from the file that
  // WENDREL_HOST_DEPLOYMENT_FILE names when it is set, else from "deployment.json"
  // in the settings folder (beside the user-defaults domains).
  static const TelemetryDeployment& current();

  // A missing file configures nothing and is no problem; an unreadable one, or
  // one that is not a JSON object, configures nothing and says why.
  // A file the operator names: it must belong to us or root and not be
  // writable by others, and the folders on its way must be no one else's to
  // change (PathSafety), or it is refused; one that others could write is to be
  // removed and asked for again, which the refusal says. It is opened once,
  // from "/" down through the folders' descriptors: a link on its way is
  // followed only when it is ours or root's, and a link in its place is not
  // read, which a line says.
  static TelemetryDeployment load(const std::filesystem::path& file);
  // "deployment.json" in the settings folder `folder`, one of our own files:
  // read through the folder's checked descriptor under the rule of our files
  // (PrivateFile), or refused.
  static TelemetryDeployment loadFromSettingsFolder(const std::filesystem::path& folder);
  static TelemetryDeployment parse(std::string_view json);

  // A project key's accepted form: `prefix`, then 20 to 100 ASCII letters or
  // digits, and nothing else.
  static bool isAcceptedProjectKey(std::string_view key, std::string_view prefix);

  friend bool operator==(const TelemetryDeployment&, const TelemetryDeployment&) = default;

 private:
  // The deployment that `content`, read from `file`, describes.
  static TelemetryDeployment fromContent(const Bytes& content, const std::filesystem::path& file);
};

}  // namespace vemora
