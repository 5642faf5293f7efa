/*
 * Tests how TelemetryDeployment turns a deployment file into analytics settings, legal addresses,
 * problems and a refusal. parse takes JSON text and checks each part on its own. A flaw in the
 * analytics part leaves analytics unset and adds a problem, while each legal address is kept or
 * dropped separately. load reads a path the operator names, and loadFromSettingsFolder reads the
 * file inside a settings folder. Files that are missing, malformed, oversized, too deep, writable
 * by other users or symbolic links configure nothing. complete() builds the one valid file that
 * every case starts from before changing a single field.
 */
#include "Telemetry/TelemetryDeployment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/AnotherUser.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using Json = nlohmann::json;

// The key starts with the "abc_" prefix and has 44 characters after it, which lies between the 19
// and 101 that the flaw cases below refuse.
const std::string key = "abc_" + std::string(44, 'k');

// Valid in every field, so a case that copies it and changes one field can trace any refusal to
// that field alone.
Json complete() {
  return {
      {"analytics",
       {{"endpoint", "https://ingest.example.com"},
        {"projectKey", key},
        {"projectKeyPrefix", "abc_"},
        {"certificateAuthorities", "/etc/ssl/test.pem"}}},
      {"legal",
       {{"terms", "https://example.com/terms"},
        {"privacy", "https://example.com/privacy?lang=en"},
        {"privacyEmail", "privacy@example.com"}}},
  };
}

TEST(TelemetryDeployment, ACompleteFileConfiguresAnalyticsAndTheLegalAddresses) {
  TelemetryDeployment deployment = TelemetryDeployment::parse(complete().dump());
  EXPECT_TRUE(deployment.problems.empty());
  const TelemetryDeployment::Analytics expected{"https://ingest.example.com", "ingest.example.com", "abc_", key,
                                                std::filesystem::path("/etc/ssl/test.pem")};
  EXPECT_EQ(deployment.analytics, expected);
  const TelemetryDeployment::LegalAddresses legal{"https://example.com/terms", "https://example.com/privacy?lang=en",
                                                  "privacy@example.com"};
  EXPECT_EQ(deployment.legal, legal);

  Json withPort = complete();
  withPort["analytics"]["endpoint"] = "https://127.0.0.1:8443/";
  // The authorities path is optional. Leaving it out gives nullopt rather than a problem.
  withPort["analytics"].erase("certificateAuthorities");
  deployment = TelemetryDeployment::parse(withPort.dump());
  // Asserted rather than expected, because the checks that follow dereference the optional.
  ASSERT_TRUE(deployment.analytics);
  EXPECT_EQ(deployment.analytics->endpoint, "https://127.0.0.1:8443");
  EXPECT_EQ(deployment.analytics->ingestionHost, "127.0.0.1");
  EXPECT_EQ(deployment.analytics->certificateAuthorities, std::nullopt);
}

TEST(TelemetryDeployment, AnyFlawInTheAnalyticsPartLeavesAnalyticsOffAndSaysWhy) {
  struct Case {
    const char* name;
    const char* field;
    Json value;
  };
  // Each case changes one analytics field. A null value stands for leaving the field out, and the
  // integer 443 checks that a non-text endpoint is refused.
  const Case cases[] = {
      {"plain http", "endpoint", "http://ingest.example.com"},
      {"the scheme in capitals", "endpoint", "HTTPS://ingest.example.com"},
      {"a path after the host", "endpoint", "https://ingest.example.com/batch/"},
      {"a query", "endpoint", "https://ingest.example.com?x=1"},
      {"a user part", "endpoint", "https://user:pw@ingest.example.com"},
      {"no host", "endpoint", "https://"},
      {"not text", "endpoint", 443},
      {"no endpoint", "endpoint", nullptr},
      {"a prefix of three characters", "projectKeyPrefix", "ab_"},
      {"a prefix with a slash", "projectKeyPrefix", "a/._"},
      {"a key of another prefix", "projectKey", "xyz_" + std::string(44, 'k')},
      {"a key with 19 characters after the prefix", "projectKey", "abc_" + std::string(19, 'k')},
      {"a key with 101 characters after the prefix", "projectKey", "abc_" + std::string(101, 'k')},
      {"a key with a hyphen", "projectKey", "abc_" + std::string(20, 'k') + "-k"},
      {"no key", "projectKey", nullptr},
      {"relative authorities", "certificateAuthorities", "test.pem"},
  };
  for (const Case& c : cases) {
    Json file = complete();
    // Erasing the field, rather than writing JSON null, tests a field that is absent.
    if (c.value.is_null()) {
      file["analytics"].erase(c.field);
    } else {
      file["analytics"][c.field] = c.value;
    }
    TelemetryDeployment deployment = TelemetryDeployment::parse(file.dump());
    EXPECT_EQ(deployment.analytics, std::nullopt) << c.name;
    EXPECT_FALSE(deployment.problems.empty()) << c.name;
    // A flaw in analytics must not cost the legal part, so terms is still set.
    EXPECT_TRUE(deployment.legal.terms) << c.name;
  }
}

// Terms over plain http and an email address with a query-like suffix are each refused. The
// privacy address beside them survives, each refusal adds one problem (two in all), and analytics
// stays configured.
TEST(TelemetryDeployment, EachLegalAddressStandsOnItsOwn) {
  Json file = complete();
  file["legal"]["terms"] = "http://example.com/terms";
  file["legal"]["privacyEmail"] = "privacy@example.com?subject=x";
  TelemetryDeployment deployment = TelemetryDeployment::parse(file.dump());
  EXPECT_EQ(deployment.legal.terms, std::nullopt);
  EXPECT_EQ(deployment.legal.privacy, "https://example.com/privacy?lang=en");
  EXPECT_EQ(deployment.legal.privacyEmail, std::nullopt);
  EXPECT_EQ(deployment.problems.size(), 2u);
  EXPECT_TRUE(deployment.analytics);
}

TEST(TelemetryDeployment, FilesThatConfigureNothing) {
  test::TemporaryDirectory folder;
  // A missing file equals a default-constructed deployment, so it records no problem at all,
  // unlike the flawed files below.
  EXPECT_EQ(TelemetryDeployment::load(folder.path() / "missing.json"), TelemetryDeployment{});

  struct Case {
    const char* name;
    std::string content;
  };
  // Each case must record exactly one problem. The size case is valid JSON padded with 64 KiB of
  // whitespace, so only its size can refuse it.
  const Case cases[] = {
      {"not JSON", "{\"analytics\":"},
      {"not an object", "[1]"},
      {"analytics not an object", R"({"analytics":"on"})"},
      {"larger than 64 KiB", complete().dump() + std::string(64 * 1024, ' ')},
      // The file's parts nest two levels deep; a deeper file is not a deployment's.
      {"nested more than 8 levels deep",
       R"({"analytics":)" + complete()["analytics"].dump() + R"(,"notes":[[[[[[[[1]]]]]]]]})"},
  };
  for (const Case& c : cases) {
    // The temporary stream truncates the file and is closed at the end of the statement, so its
    // content is flushed before load reads it.
    std::ofstream(folder.path() / "deployment.json") << c.content;
    TelemetryDeployment deployment = TelemetryDeployment::load(folder.path() / "deployment.json");
    EXPECT_EQ(deployment.analytics, std::nullopt) << c.name;
    EXPECT_EQ(deployment.problems.size(), 1u) << c.name;
  }
  // A folder where the file should be.
  TelemetryDeployment directory = TelemetryDeployment::load(folder.path());
  EXPECT_EQ(directory.problems.size(), 1u);

  // The same path with valid content loads. This shows the earlier refusals came from the content,
  // not from the path.
  std::ofstream(folder.path() / "deployment.json") << complete().dump();
  EXPECT_TRUE(TelemetryDeployment::load(folder.path() / "deployment.json").analytics);
}

// The deployment sets where analytics go, with which key and authorities: the
// file in the settings folder is one of ours, read through that folder's
// descriptor; one the operator names must be no one else's to write. A file
// that is not one to trust configures nothing and says why in one line, and
// that one others could have written is to be removed and asked for again.
TEST(TelemetryDeployment, AFileOthersCouldHaveWrittenIsRefusedWithOneLine) {
  test::TemporaryDirectory folder;
  const std::filesystem::path settings = folder.path() / "Vemora";
  // Both kinds of load use this same file, so the two kinds of refusal can be compared for one
  // path.
  const std::filesystem::path file = settings / TelemetryDeployment::fileName;
  // The shared ending of both refusal messages, which tells the operator to remove the file rather
  // than chmod it.
  const std::string removeIt =
      ". Another user could have changed it, and a chmod does not shut out one who kept it open: remove it and ask "
      "whoever provided it for it again";
  struct Case {
    const char* name;
    mode_t mode;
    bool named;           // by the operator, else in the settings folder
    std::string refusal;  // empty when used
  };
  // The two places differ in how strict they are. In the settings folder, group write (0620) is
  // already refused. A named file may be readable by all (0644) and is refused only when others
  // can write it (0606).
  const std::vector<Case> cases = {
      {"ours in the settings folder", 0600, false, ""},
      {"in the settings folder, writable by a group of others", 0620, false,
       "the settings folder " + settings.string() + " is not used: " + file.string() +
           " in it can be written by other users (mode 0620)" + removeIt},
      {"named, readable by all", 0644, true, ""},
      {"named, writable by others", 0606, true,
       "the deployment file " + file.string() + ", which other users can write to (mode 0606), is not used" + removeIt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Does nothing when the folder already exists; the file itself is rewritten and re-moded on
    // every pass.
    std::filesystem::create_directories(settings);
    std::ofstream(file) << complete().dump();
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // Applied only when the mode grants any group permission, which among these cases is 0620
    // alone.
    if ((c.mode & S_IRWXG) != 0) REQUIRE_HANDING_GROUP_TO_ANOTHER_USER(file);
    TelemetryDeployment deployment =
        c.named ? TelemetryDeployment::load(file) : TelemetryDeployment::loadFromSettingsFolder(settings);
    if (c.refusal.empty()) {
      EXPECT_TRUE(deployment.analytics);
      EXPECT_EQ(deployment.refusal, std::nullopt);
    } else {
      EXPECT_EQ(deployment.analytics, std::nullopt);
      // A refusal is a FileProblem that pairs the file's path with the full sentence, which
      // includes the octal mode as set by chmod.
      EXPECT_EQ(deployment.refusal, (FileProblem{file, c.refusal}));
    }
  }
  // A link in the settings folder is not followed, and is said to be one.
  std::filesystem::rename(file, folder.path() / "elsewhere.json");
  std::filesystem::create_symlink(folder.path() / "elsewhere.json", file);
  TelemetryDeployment linked = TelemetryDeployment::loadFromSettingsFolder(settings);
  EXPECT_EQ(linked.analytics, std::nullopt);
  // A link is reported as a single line in problems and is not read through.
  EXPECT_EQ(linked.problems, std::vector<std::string>{"The deployment file " + file.string() +
                                                      " is a symbolic link, which is not followed."});
}

}  // namespace
}  // namespace vemora
