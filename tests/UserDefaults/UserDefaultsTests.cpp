/*
 * Tests of the JSON-file settings domains. Values of every kind read back unchanged after
 * reopening, typed reads answer only their own kind, suite names that could leave the folder map
 * to the standard domain, and two opens of one domain share values. Further cases cover file and
 * folder permissions and leftover temporary files. Unreadable or too deeply nested files are set
 * aside under numbered .unreadable names, and failed writes keep values in memory. The rest covers
 * files and folders of another user, values with no JSON form, and the default folder derived from
 * XDG_CONFIG_HOME and HOME.
 */
#include "UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/AnotherUser.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using test::TemporaryDirectory;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, since the failed stream yields no
// characters.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are created first so a test can plant a file anywhere. The temporary stream
// flushes and closes at the end of the statement.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file of the standard domain, which every rejected suite name also maps to.
fs::path standardFile(const fs::path& folder) { return folder / "org.vemora.host.json"; }

TEST(UserDefaults, EveryKindOfValueReadsBackAsItselfAfterReopening) {
  TemporaryDirectory home;
  const fs::path folder = home.path() / "Vemora";
  // Edge values of every kind: both int64 limits, a whole double that must stay a double,
  // non-ASCII text, text that looks numeric, and empty as well as non-empty text and data.
  const std::vector<std::pair<std::string, UserDefaultsValue>> values = {
      {"true", true},
      {"false", false},
      {"zero", std::int64_t{0}},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      // A whole double must not come back as an integer.
      {"whole double", 3.0},
      {"small double", 0.1},
      {"huge double", -2.5e300},
      {"text", std::string("Wohnzimmer \xE2\x80\x94 Mac")},
      {"empty text", std::string()},
      {"looks like a number", std::string("42")},
      {"data", Bytes{0x00, 0xFF, 0x7B, 0x22}},
      {"empty data", Bytes{}},
  };
  {
    auto defaults = UserDefaults::open(folder, std::nullopt);
    for (const auto& [key, value] : values) EXPECT_TRUE(defaults->set(key, value)) << key;
  }
  // The first object is gone, so this one reads the file afresh.
  auto reopened = UserDefaults::open(folder, std::nullopt);
  for (const auto& [key, value] : values) {
    // The variant comparison checks the kind as well as the value, so 3.0 coming back as int64 3
    // fails.
    EXPECT_EQ(reopened->object(key), std::optional<UserDefaultsValue>(value)) << key;
  }
  EXPECT_EQ(reopened->object("never set"), std::nullopt);
}

TEST(UserDefaults, TypedReadsAnswerOnlyValuesOfTheirOwnKind) {
  TemporaryDirectory home;
  auto defaults = UserDefaults::open(home.path(), std::nullopt);
  defaults->set("flag", std::string("YES"));
  defaults->set("count", true);
  defaults->set("ratio", std::int64_t{2});
  defaults->set("blob", std::string("616263"));

  // Each key holds a value of another kind than the read asks for. Text "YES" is not a bool, true
  // is not an integer, int64 2 is not a double and text is not data. So each read answers false,
  // 0, 0.0 or nullopt, as a missing key does.
  EXPECT_EQ(defaults->object("flag"), std::optional<UserDefaultsValue>(std::string("YES")));
  EXPECT_FALSE(defaults->bool_("flag"));
  EXPECT_EQ(defaults->string("flag"), "YES");
  EXPECT_EQ(defaults->integer("count"), 0);
  EXPECT_TRUE(defaults->bool_("count"));
  EXPECT_EQ(defaults->double_("ratio"), 0.0);
  EXPECT_EQ(defaults->integer("ratio"), 2);
  EXPECT_EQ(defaults->data("blob"), std::nullopt);
  EXPECT_EQ(defaults->string("missing"), std::nullopt);
  EXPECT_FALSE(defaults->bool_("missing"));
}

TEST(UserDefaults, SuiteNamesThatCouldLeaveTheFolderFallBackToTheStandardDomain) {
  TemporaryDirectory home;
  const fs::path folder = home.path() / "Vemora";
  auto standard = UserDefaults::open(folder, std::nullopt);
  using namespace std::string_view_literals;
  // Names that are empty, contain a slash or .., are . or .., equal the standard domain's own
  // name, or hold a NUL all give back the very standard object, as the pointer comparison shows.
  for (std::string_view name : {""sv, "/"sv, "../escape"sv, ".."sv, "."sv, "a/b"sv, "/etc/passwd"sv, "x..y"sv,
                                "org.vemora.host"sv, "nul\0inside"sv}) {
    auto domain = UserDefaults::open(folder, name);
    EXPECT_EQ(domain, standard) << "suite " << name;
  }
  // A 201-character name is rejected too, while UITests.run-7, with a dot and a dash, opens its
  // own file.
  EXPECT_EQ(UserDefaults::open(folder, std::string(201, 's')), standard);
  EXPECT_EQ(standard->file(), standardFile(folder));

  auto suite = UserDefaults::open(folder, "UITests.run-7");
  EXPECT_EQ(suite->file(), folder / "UITests.run-7.json");
  // A write through a rejected name lands in the standard domain, and a suite's own keys stay in
  // its file.
  UserDefaults::open(folder, "../escape")->set("written", true);
  suite->set("suite only", true);
  EXPECT_TRUE(standard->bool_("written"));
  EXPECT_FALSE(standard->bool_("suite only"));
  EXPECT_FALSE(suite->bool_("written"));
  // home holds nothing but the Vemora folder, so no rejected name made a file or folder outside
  // it.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home.path()), {}), std::vector<fs::path>{folder});
}

TEST(UserDefaults, UsersOfOneDomainShareItsValues) {
  TemporaryDirectory home;
  // Both opens name the same suite, so a set through one is seen at once through the other, and so
  // is a removal.
  auto settings = UserDefaults::open(home.path(), "shared");
  auto telemetry = UserDefaults::open(home.path(), "shared");
  settings->set("hostName", std::string("Desk"));
  EXPECT_EQ(telemetry->string("hostName"), "Desk");
  telemetry->removeObject("hostName");
  EXPECT_EQ(settings->object("hostName"), std::nullopt);
}

TEST(UserDefaults, TheFileIsPrivateReadableJsonAndNoTemporaryFileStays) {
  TemporaryDirectory home;
  const fs::path folder = home.path() / "config" / "Vemora";
  auto defaults = UserDefaults::open(folder, std::nullopt);
  defaults->set("enableMdns", false);
  defaults->set("vemora.telemetry.successfulConnections", std::int64_t{2});
  defaults->set("vemora.telemetry.preferences.v1", bytesOf("{}"));

  struct stat info {};
  ASSERT_EQ(::stat(standardFile(folder).c_str(), &info), 0);
  // The file is 0600 and the folder 0700 even though the folder was made by this first write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The int64 stays a JSON number, and data is stored as an object with one data member.
  EXPECT_EQ(nlohmann::json::parse(fileText(standardFile(folder))),
            nlohmann::json::parse(R"({"enableMdns": false, "vemora.telemetry.successfulConnections": 2,
                                      "vemora.telemetry.preferences.v1": {"data": "7b7d"}})"));
  // Only the settings file remains in the folder; no temporary copy from the write is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

TEST(UserDefaults, EntriesOfUnknownShapeAreKeptButReadAsAbsent) {
  TemporaryDirectory home;
  writeText(standardFile(home.path()), R"({"list": [1, 2], "nothing": null, "badData": {"data": "xyz"},
                                           "tooBig": 18446744073709551615, "kept": "yes"})");
  auto defaults = UserDefaults::open(home.path(), std::nullopt);
  // A list, null, data whose text cannot be decoded, and a number beyond int64 all read as absent.
  // A later write still keeps list and kept as they were in the file.
  for (const char* key : {"list", "nothing", "badData", "tooBig"})
    EXPECT_EQ(defaults->object(key), std::nullopt) << key;
  defaults->set("added", std::int64_t{1});
  auto stored = nlohmann::json::parse(fileText(standardFile(home.path())));
  EXPECT_EQ(stored["list"], nlohmann::json::parse("[1, 2]"));
  EXPECT_EQ(stored["kept"], "yes");
  EXPECT_EQ(stored["added"], 1);
}

TEST(UserDefaults, ADamagedFileIsSetAsideAndTheDomainStartsEmpty) {
  // The damaged inputs are truncated JSON, an array in place of an object, two raw bytes, and an
  // empty file. Each is copied to .unreadable unchanged, and a later set leaves that copy as it
  // was.
  for (std::string damaged : {"{\"hostName\": \"Des", "[true]", "\xFF\xFE", ""}) {
    TemporaryDirectory home;
    writeText(standardFile(home.path()), damaged);
    auto defaults = UserDefaults::open(home.path(), std::nullopt);
    EXPECT_EQ(defaults->object("hostName"), std::nullopt);
    EXPECT_EQ(fileText(home.path() / "org.vemora.host.json.unreadable"), damaged);
    EXPECT_TRUE(defaults->set("hostName", std::string("Desk")));
    EXPECT_EQ(fileText(home.path() / "org.vemora.host.json.unreadable"), damaged);
  }
}

// Written back as it was read, a deeply nested file would recurse once per level
// and overflow the stack: the application died at every start.
TEST(UserDefaults, AFileNestedDeeperThanSettingsEverAreIsSetAsideAndTheDomainWorks) {
  // Builds {"junk": ...} with levels opening brackets followed by as many closing ones.
  auto nested = [](std::size_t levels) {
    return "{\"junk\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  struct Case {
    std::string name;
    std::string text;
    bool kept;
  };
  // 60,000 and 1,000 levels are set aside and dropped from the rewritten file, while ten levels
  // are kept. Brackets inside a string are text, not nesting, so that file is kept.
  const Case cases[] = {
      {"60,000 levels", nested(60000), false},
      {"1,000 levels", nested(1000), false},
      {"ten levels", nested(10), true},
      {"brackets inside text",
       R"({"junk": ["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{"]})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory home;
    writeText(standardFile(home.path()), c.text);
    auto defaults = UserDefaults::open(home.path(), std::nullopt);
    EXPECT_EQ(defaults->object("junk"), std::nullopt);
    EXPECT_TRUE(defaults->set("hostName", std::string("Desk")));
    auto stored = nlohmann::json::parse(fileText(standardFile(home.path())));
    EXPECT_EQ(stored["hostName"], "Desk");
    // junk survives the rewrite only when the file was kept, and the .unreadable copy exists only
    // when it was not.
    EXPECT_EQ(stored.contains("junk"), c.kept);
    EXPECT_EQ(fs::exists(home.path() / "org.vemora.host.json.unreadable"), !c.kept);
    if (!c.kept) {
      EXPECT_EQ(fileText(home.path() / "org.vemora.host.json.unreadable"), c.text);
    }
  }
}

TEST(UserDefaults, EveryDamagedFileIsKeptAsideAndNoneReplacesAnEarlierOne) {
  TemporaryDirectory home;
  const std::string aside = standardFile(home.path()).string() + ".unreadable";
  for (std::string damaged : {"first damage", "second damage", "third damage"}) {
    writeText(standardFile(home.path()), damaged);
    // Read, set aside, and dropped: the next open reads the file afresh.
    EXPECT_EQ(UserDefaults::open(home.path(), std::nullopt)->object("hostName"), std::nullopt);
  }
  // Each open finds the earlier names taken and moves on to .1 and then .2, so the first damage
  // keeps the plain name. The damaged file is moved rather than copied, since it is gone
  // afterwards.
  EXPECT_EQ(fileText(aside), "first damage");
  EXPECT_EQ(fileText(aside + ".1"), "second damage");
  EXPECT_EQ(fileText(aside + ".2"), "third damage");
  EXPECT_FALSE(fs::exists(standardFile(home.path())));
}

// With every name for a copy taken, the damaged file stays where it is: a
// write would replace it with only what this run set.
TEST(UserDefaults, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
  TemporaryDirectory home;
  const std::string aside = standardFile(home.path()).string() + ".unreadable";
  writeText(aside, "earlier damage");
  // The plain .unreadable name and .1 through .100 are all taken, leaving nowhere to move the
  // file.
  for (int copy = 1; copy <= 100; ++copy) writeText(aside + "." + std::to_string(copy), "earlier damage");
  writeText(standardFile(home.path()), "{\"hostName\": \"Des");
  test::RecordedLogLines lines;
  auto defaults = UserDefaults::open(home.path(), std::nullopt);
  // Because nothing may be written, set and removeObject report false, yet the value set is still
  // readable in this run.
  EXPECT_FALSE(defaults->set("hostName", std::string("Desk")));
  EXPECT_EQ(defaults->string("hostName"), "Desk") << "kept for the run";
  EXPECT_FALSE(defaults->removeObject("hostName"));
  EXPECT_EQ(fileText(standardFile(home.path())), "{\"hostName\": \"Des");
  // No 101st name is tried.
  EXPECT_FALSE(fs::exists(aside + ".101"));
  const std::vector<LogLine> said = lines.lines();
  ASSERT_EQ(said.size(), 1u);
  // Exactly one log line, naming the file, the reason, the taken names and what the user can do.
  EXPECT_EQ(said[0].text, "The settings file " + standardFile(home.path()).string() +
                              " could not be read (it is not a JSON object) and could not be moved aside (" + aside +
                              " and " + aside +
                              ".1 to .unreadable.100 are taken), so it is left as it is and not written: the settings "
                              "start from their defaults, and those changed now are kept until the program ends. "
                              "Remove the copies you no longer need.");
}

TEST(UserDefaults, TemporaryCopiesLeftByAKilledWriteAreRemovedAtTheNextOpen) {
  TemporaryDirectory home;
  writeText(standardFile(home.path()), R"({"enableMdns": false})");
  // A temporary copy is named with a leading dot, the domain's file name and a suffix. Opening
  // this domain removes its own copy but leaves the one for Tests.json.
  const fs::path leftover = home.path() / ".org.vemora.host.json.Ab12Cd";
  const fs::path othersFile = home.path() / ".Tests.json.Ab12Cd";
  writeText(leftover, R"({"enableMdns": tr)");
  writeText(othersFile, R"({"half": tr)");
  auto defaults = UserDefaults::open(home.path(), std::nullopt);
  EXPECT_EQ(defaults->object("enableMdns"), std::optional<UserDefaultsValue>(false));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(othersFile)) << "another domain's copy is that domain's to remove";
}

TEST(UserDefaults, AFailedWriteKeepsTheValueForThisRunAndTheNextWriteStoresIt) {
  TemporaryDirectory home;
  // A plain file where the folder should be: no write can succeed, even as root.
  writeText(home.path() / "config", "");
  const fs::path folder = home.path() / "config" / "Vemora";
  auto defaults = UserDefaults::open(folder, std::nullopt);
  // The set fails because config is a file, yet the value is readable in this run.
  EXPECT_FALSE(defaults->set("first", true));
  EXPECT_TRUE(defaults->bool_("first"));

  fs::remove(home.path() / "config");
  // With the obstacle gone, the next set writes every value held, including first from the failed
  // write.
  EXPECT_TRUE(defaults->set("second", true));
  EXPECT_EQ(nlohmann::json::parse(fileText(standardFile(folder))),
            nlohmann::json::parse(R"({"first": true, "second": true})"));
}

TEST(UserDefaults, AWriteMakesOurSettingsFolderPrivateAndNeverGoesIntoAnotherUsersFolder) {
  TemporaryDirectory home;
  const fs::path ours = home.path() / "ours" / "Vemora";
  fs::create_directories(ours);
  // The folder is opened up to 0777 so the test can see the write narrow it to 0700.
  fs::permissions(ours, fs::perms::all);
  EXPECT_TRUE(UserDefaults::open(ours, std::nullopt)->set("enableMdns", false));
  EXPECT_EQ(test::permissionBits(ours), 0700u);

  const fs::path theirs = home.path() / "theirs" / "Vemora";
  fs::create_directories(theirs);
  fs::permissions(theirs, fs::perms::all);
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs);
  auto defaults = UserDefaults::open(theirs, std::nullopt);
  // In the other user's folder the write is refused and no file is made, the folder keeps 0777,
  // and the value stays for this run only.
  EXPECT_FALSE(defaults->set("hasCompletedOnboarding", true));
  EXPECT_TRUE(defaults->bool_("hasCompletedOnboarding")) << "kept for this run";
  EXPECT_FALSE(fs::exists(standardFile(theirs)));
  EXPECT_EQ(test::permissionBits(theirs), 0777u);
}

// Setting our open folder to 0700 does not make settings that another user put
// there while it was open ours.
TEST(UserDefaults, SettingsThatAnotherUserPutInOurFolderAreNeitherReadNorReplaced) {
  TemporaryDirectory home;
  const fs::path ours = home.path() / "Vemora";
  const std::string planted = R"({"hasCompletedOnboarding": true})";
  writeText(standardFile(ours), planted);
  fs::permissions(ours, fs::perms::all);
  REQUIRE_HANDING_TO_ANOTHER_USER(standardFile(ours));

  auto defaults = UserDefaults::open(ours, std::nullopt);
  // A settings file owned by another user is not read, so the planted true is not seen. The file
  // is neither replaced nor moved aside.
  EXPECT_FALSE(defaults->bool_("hasCompletedOnboarding"));
  EXPECT_FALSE(defaults->set("enableMdns", false));
  EXPECT_EQ(fileText(standardFile(ours)), planted);
  EXPECT_EQ(std::distance(fs::directory_iterator(ours), {}), 1) << "nothing set aside or added";
}

TEST(UserDefaults, ValuesWithoutAJsonFormAreRefusedAndLeaveTheDomainAsItWas) {
  TemporaryDirectory home;
  auto defaults = UserDefaults::open(home.path(), std::nullopt);
  defaults->set("ratio", 0.5);
  // NaN, infinity, text that is not valid UTF-8 and a key that is not valid UTF-8 each throw
  // invalid_argument. The earlier 0.5 stays both in memory and in the file.
  EXPECT_THROW(defaults->set("ratio", std::nan("")), std::invalid_argument);
  EXPECT_THROW(defaults->set("ratio", INFINITY), std::invalid_argument);
  EXPECT_THROW(defaults->set("ratio", std::string("\xC3")), std::invalid_argument);
  EXPECT_THROW(defaults->set("\xFFkey", true), std::invalid_argument);
  EXPECT_EQ(defaults->double_("ratio"), 0.5);
  EXPECT_EQ(nlohmann::json::parse(fileText(standardFile(home.path()))), nlohmann::json::parse(R"({"ratio": 0.5})"));
}

// Sets an environment variable, or unsets it when value is null, for one scope, and restores the
// earlier value or absence on destruction. name_ is stored as a pointer, so the name must outlive
// the object, as string literals do.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The earlier value is copied out before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDefaults, TheDefaultFolderFollowsTheConfigHome) {
  struct Case {
    const char* configHome;
    const char* home;
    fs::path expected;
  };
  // Without HOME, the home the password database has for this user.
  const fs::path databaseHome = ::getpwuid(::getuid())->pw_dir;
  // An absolute XDG_CONFIG_HOME is used as given. A relative or empty one, or none, falls back to
  // HOME/.config, and without HOME the home from the password database is used.
  const Case cases[] = {
      {"/srv/config", "/home/ada", "/srv/config/Vemora"},
      {"relative/config", "/home/ada", "/home/ada/.config/Vemora"},
      {"", "/home/ada", "/home/ada/.config/Vemora"},
      {nullptr, "/home/ada", "/home/ada/.config/Vemora"},
      {nullptr, nullptr, databaseHome / ".config" / "Vemora"},
  };
  for (const auto& c : cases) {
    ScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(UserDefaults::defaultFolder(), c.expected) << (c.configHome ? c.configHome : "(unset)");
  }
  ScopedVariable configHome("XDG_CONFIG_HOME", "/srv/config");
  // standard and suite build their files in the default folder, and a suite name that could leave
  // it gives the standard file there.
  EXPECT_EQ(UserDefaults::standard()->file(), "/srv/config/Vemora/org.vemora.host.json");
  EXPECT_EQ(UserDefaults::suite("../x")->file(), "/srv/config/Vemora/org.vemora.host.json");
  EXPECT_EQ(UserDefaults::suite("Tests")->file(), "/srv/config/Vemora/Tests.json");
}

}  // namespace
}  // namespace vemora
