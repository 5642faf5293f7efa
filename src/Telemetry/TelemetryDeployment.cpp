#include "Telemetry/TelemetryDeployment.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Base/Support/JsonNesting.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "Base/Support/RegularFile.hpp"
#include "Telemetry/linux/CurlTransfer.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace vemora {

namespace {

using Json = nlohmann::json;

// A deployment file is a handful of lines.
constexpr std::size_t kFileLimit = 64 * 1024;
// It nests two levels deep (the file, its parts).
constexpr int kNestingLimit = 8;
constexpr std::size_t kPrefixLength = 4;
constexpr std::size_t kEmailLimit = 254;

bool isAsciiAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The project key names a folder of stored analytics data, so its prefix may
// hold nothing that a path would read as a separator or a dot segment.
bool isUsablePrefix(std::string_view prefix) {
  return prefix.size() == kPrefixLength && std::all_of(prefix.begin(), prefix.end(), [](char c) {
           return isAsciiAlphanumeric(c) || c == '_' || c == '-';
         });
}

// An https URL with a host and no user part. Written exactly "https://": the
// upload gate compares the scheme as written, too.
std::optional<CurlURLParts> httpsURL(std::string_view text) {
  if (!text.starts_with("https://")) return std::nullopt;
  auto parts = curlURLParts(std::string(text));
  if (!parts || parts->scheme != "https" || parts->host.empty() || parts->user) return std::nullopt;
  return parts;
}

// The endpoint's origin only: the batch path is the client's to add.
std::optional<TelemetryDeployment::Analytics> endpoint(std::string_view text) {
  auto parts = httpsURL(text);
  if (!parts || parts->query || parts->fragment || (parts->decodedPath != "/" && !parts->decodedPath.empty())) {
    return std::nullopt;
  }
  if (text.ends_with('/')) text.remove_suffix(1);
  if (text.find('/', std::string_view("https://").size()) != std::string_view::npos) return std::nullopt;
  TelemetryDeployment::Analytics analytics;
  analytics.endpoint = std::string(text);
  analytics.ingestionHost = parts->host;
  return analytics;
}

// A plain address that a mail link can carry without escaping.
bool isUsableEmail(std::string_view text) {
  const std::size_t at = text.find('@');
  if (text.size() > kEmailLimit || at == 0 || at == std::string_view::npos || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  auto allowed = [](std::string_view part, std::string_view extra) {
    return std::all_of(part.begin(), part.end(),
                       [&](char c) { return isAsciiAlphanumeric(c) || extra.find(c) != std::string_view::npos; });
  };
  return allowed(text.substr(0, at), "._+-") && allowed(text.substr(at + 1), ".-");
}

// The string under `key`, or nothing when it is absent; a value of another kind
// is a problem.
std::optional<std::string> stringAt(const Json& object, const char* key, const std::string& where,
                                    std::vector<std::string>& problems) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (!found->is_string()) {
    problems.push_back(where + "\"" + key + "\" is not a string.");
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<TelemetryDeployment::Analytics> analyticsFrom(const Json& object, std::vector<std::string>& problems) {
  const std::string where = "analytics: ";
  const std::size_t before = problems.size();
  auto endpointText = stringAt(object, "endpoint", where, problems);
  auto prefix = stringAt(object, "projectKeyPrefix", where, problems);
  auto key = stringAt(object, "projectKey", where, problems);
  auto authorities = stringAt(object, "certificateAuthorities", where, problems);
  if (problems.size() != before) return std::nullopt;

  std::optional<TelemetryDeployment::Analytics> analytics = endpointText ? endpoint(*endpointText) : std::nullopt;
  if (!analytics) problems.push_back(where + "\"endpoint\" must be an https address with nothing after the host.");
  if (!prefix || !isUsablePrefix(*prefix)) {
    problems.push_back(where + "\"projectKeyPrefix\" must be 4 letters, digits, \"_\" or \"-\".");
  } else if (!key || !TelemetryDeployment::isAcceptedProjectKey(*key, *prefix)) {
    problems.push_back(where + "\"projectKey\" must be the prefix followed by 20 to 100 letters or digits.");
  }
  if (authorities && !std::filesystem::path(*authorities).is_absolute()) {
    problems.push_back(where + "\"certificateAuthorities\" must be an absolute path.");
  }
  if (problems.size() != before) return std::nullopt;
  analytics->projectKeyPrefix = *prefix;
  analytics->projectKey = *key;
  if (authorities) analytics->certificateAuthorities = std::filesystem::path(*authorities);
  return analytics;
}

TelemetryDeployment::LegalAddresses legalFrom(const Json& object, std::vector<std::string>& problems) {
  const std::string where = "legal: ";
  TelemetryDeployment::LegalAddresses legal;
  auto address = [&](const char* key, auto isValid, const char* rule) -> std::optional<std::string> {
    auto text = stringAt(object, key, where, problems);
    if (!text) return std::nullopt;
    if (!isValid(*text)) {
      problems.push_back(where + "\"" + key + "\" " + rule);
      return std::nullopt;
    }
    return text;
  };
  auto isWebAddress = [](const std::string& text) { return httpsURL(text).has_value(); };
  legal.terms = address("terms", isWebAddress, "must be an https address.");
  legal.privacy = address("privacy", isWebAddress, "must be an https address.");
  legal.privacyEmail = address("privacyEmail", isUsableEmail, "must be a plain e-mail address.");
  return legal;
}

// A file that is there but not read: a link, which is not followed, or
// anything but a regular file, which could block the read or never end.
std::string unreadable(const std::filesystem::path& file, const std::filesystem::filesystem_error& error) {
  const std::string named = "The deployment file " + lineSafe(file.string());
  if (error.code() == std::errc::too_many_symbolic_link_levels) {
    return named + " is a symbolic link, which is not followed.";
  }
  return named + " is not a readable file.";
}

}  // namespace

const TelemetryDeployment& TelemetryDeployment::current() {
  static const TelemetryDeployment deployment = [] {
    const char* named = std::getenv("WENDREL_HOST_DEPLOYMENT_FILE");
    if (named != nullptr && named[0] != '\0') return load(named);
    return loadFromSettingsFolder(UserDefaults::defaultFolder());
  }();
  return deployment;
}

TelemetryDeployment TelemetryDeployment::load(const std::filesystem::path& file) {
  TelemetryDeployment refused;
  const std::string named = "the deployment file " + lineSafe(file.string());
  // Opened once, through the folders' descriptors: a link another user could
  // point elsewhere between our look and our read never decides which file is
  // read.
  PathSafety::FolderOnTheWay folder = PathSafety::openFolderOf(file, PathSafety::StickyFolders::protect);
  if (folder.refusal) {
    refused.refusal = FileProblem{file, named + " is not used: it lies under " + *folder.refusal};
    return refused;
  }
  if (!folder.folder) return {};
  try {
    std::optional<RegularFile> opened = RegularFile::openAt(folder.folder.get(), file, O_RDONLY | O_NOFOLLOW);
    if (!opened) return {};
    // Looked at on the descriptor that is read.
    const PathSafety::Looked looked = PathSafety::Looked::onDescriptor(opened->status(), opened->descriptor());
    if (std::optional<std::string> why = whoElseCanChange(looked, PathSafety::StickyFolders::expose)) {
      const bool theirs = !PathSafety::isOursOrRoots(opened->status().st_uid);
      refused.refusal =
          FileProblem{file, named + ", which " + *why + ", is not used" +
                                (theirs ? "" : ". " + std::string(SettingsFolder::deploymentFile.writtenAdvice))};
      return refused;
    }
    // One byte beyond the limit, so that a larger file is told apart.
    return fromContent(opened->read(kFileLimit + 1), file);
  } catch (const std::filesystem::filesystem_error& error) {
    refused.problems.push_back(unreadable(file, error));
    return refused;
  }
}

TelemetryDeployment TelemetryDeployment::loadFromSettingsFolder(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / fileName;
  TelemetryDeployment refused;
  try {
    std::optional<FileDescriptor> opened = SettingsFolder::openIfPresent(folder);
    if (!opened) return {};
    std::optional<Bytes> content =
        PrivateFile::read(opened->get(), file, kFileLimit + 1, SettingsFolder::deploymentFile);
    if (!content) return {};
    return fromContent(*content, file);
  } catch (const PrivateFileError& error) {
    // The folder's refusal or the file's, about what it names.
    refused.refusal = FileProblem{error.path1(), error.what()};
  } catch (const std::filesystem::filesystem_error& error) {
    refused.problems.push_back(unreadable(file, error));
  }
  return refused;
}

TelemetryDeployment TelemetryDeployment::fromContent(const Bytes& content, const std::filesystem::path& file) {
  if (content.size() > kFileLimit) {
    TelemetryDeployment unusable;
    unusable.problems.push_back("The deployment file " + lineSafe(file.string()) + " is larger than 64 KiB.");
    return unusable;
  }
  return parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

TelemetryDeployment TelemetryDeployment::parse(std::string_view json) {
  TelemetryDeployment deployment;
  if (nestsDeeperThan(json, kNestingLimit)) {
    deployment.problems.push_back("The deployment file nests arrays or objects more than " +
                                  std::to_string(kNestingLimit) + " levels deep.");
    return deployment;
  }
  const Json root = Json::parse(json, nullptr, false);
  if (!root.is_object()) {
    deployment.problems.push_back("The deployment file is not a JSON object.");
    return deployment;
  }
  for (const char* part : {"analytics", "legal"}) {
    auto found = root.find(part);
    if (found == root.end()) continue;
    if (!found->is_object()) {
      deployment.problems.push_back(std::string("\"") + part + "\" is not a JSON object.");
    } else if (std::string_view(part) == "analytics") {
      deployment.analytics = analyticsFrom(*found, deployment.problems);
    } else {
      deployment.legal = legalFrom(*found, deployment.problems);
    }
  }
  return deployment;
}

bool TelemetryDeployment::isAcceptedProjectKey(std::string_view key, std::string_view prefix) {
  if (!isUsablePrefix(prefix) || !key.starts_with(prefix)) return false;
  std::string_view rest = key.substr(prefix.size());
  return rest.size() >= 20 && rest.size() <= 100 && std::all_of(rest.begin(), rest.end(), isAsciiAlphanumeric);
}

}  // namespace vemora
