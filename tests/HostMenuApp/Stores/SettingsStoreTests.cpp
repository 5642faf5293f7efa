/*
 * Tests the settings store against a UserDefaults folder of the test's own, with every value
 * written to a JSON file and read back after a simulated restart. Each setter writes and signals
 * even when the value has not changed, and a failed save is logged once with the path escaped
 * while the value still holds in memory. The host name is kept as typed but advertised trimmed,
 * cut at a character boundary and repaired to UTF-8. makeHostConfiguration combines the stored
 * switches with launch options, where a variable beats an argument; a suite option chooses which
 * domain file is written.
 */
#include "HostMenuApp/Stores/SettingsStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "MacHostCore/Discovery/NetworkInterface.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// A settings folder of the test's own: the store's domain, and the standard
// domain beside it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<UserDefaults> domain(std::optional<std::string_view> suite = std::nullopt) {
    return UserDefaults::open(folder.path(), suite);
  }
  // The same folder serves as both the store's domain and the standard one unless a test passes
  // its own.
  std::unique_ptr<SettingsStore> store(AppRuntimeOptions options = AppRuntimeOptions::fixed({}, {"vemora-host"})) {
    return std::make_unique<SettingsStore>(domain(), std::move(options), domain());
  }
  nlohmann::json fileContents(const std::filesystem::path& file) {
    std::ifstream stream(file);
    return nlohmann::json::parse(stream);
  }

  test::TemporaryDirectory folder;
};

TEST_F(SettingsStoreTest, WithNothingStoredTheSettingsTakeTheirFirstRunValuesAndNothingIsWritten) {
  auto settings = store();
  EXPECT_FALSE(settings->hasCompletedOnboarding());
  EXPECT_EQ(settings->hostName(), HostConfiguration::defaultHostName());
  EXPECT_TRUE(settings->enableMdns());
  EXPECT_TRUE(settings->lowLatencyMouseEnabled());
  EXPECT_FALSE(settings->localNetworkPromptCompleted());
  EXPECT_FALSE(settings->openAtLoginDefaultApplied());
  // Reading defaults must not create the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings->defaults()->file()));
}

TEST_F(SettingsStoreTest, EveryAssignmentIsWrittenAndReadsBackTypedAfterARestart) {
  std::filesystem::path file;
  {
    auto settings = store();
    file = settings->defaults()->file();
    settings->setHasCompletedOnboarding(true);
    // Leading spaces and a trailing newline are stored untouched; trimming happens only when the
    // name is advertised.
    settings->setHostName("  Studio\n");
    settings->setEnableMdns(false);
    settings->setLowLatencyMouseEnabled(false);
    settings->setLocalNetworkPromptCompleted(true);
    settings->setOpenAtLoginDefaultApplied(true);
  }
  // The file as a later process reads it: each value of its own JSON type.
  nlohmann::json stored = fileContents(file);
  // Booleans and strings keep their JSON types, so a later process sees true, not "true" or 1.
  EXPECT_EQ(stored["hasCompletedOnboarding"], nlohmann::json(true));
  EXPECT_EQ(stored["hostName"], nlohmann::json("  Studio\n"));
  EXPECT_EQ(stored["enableMdns"], nlohmann::json(false));
  EXPECT_EQ(stored["lowLatencyMouseEnabled"], nlohmann::json(false));
  EXPECT_EQ(stored["localNetworkPromptCompleted"], nlohmann::json(true));
  EXPECT_EQ(stored["openAtLoginDefaultApplied"], nlohmann::json(true));

  // Every reference to the domain is gone, so the new store reads the file.
  auto restarted = store();
  EXPECT_TRUE(restarted->hasCompletedOnboarding());
  EXPECT_EQ(restarted->hostName(), "  Studio\n");
  EXPECT_FALSE(restarted->enableMdns());
  EXPECT_FALSE(restarted->lowLatencyMouseEnabled());
  EXPECT_TRUE(restarted->localNetworkPromptCompleted());
  EXPECT_TRUE(restarted->openAtLoginDefaultApplied());
}

TEST_F(SettingsStoreTest, AnUnchangedValueIsWrittenAndAnnouncedAgain) {
  auto settings = store();
  int willChange = 0;
  int didChange = 0;
  std::vector<std::string> assignedNames;
  // Both counters should rise once per assignment, six in all, whether or not the value changed.
  QObject::connect(settings.get(), &SettingsStore::objectWillChange, [&] { ++willChange; });
  QObject::connect(settings.get(), &SettingsStore::objectDidChange, [&] { ++didChange; });
  QObject::connect(settings.get(), &SettingsStore::hostNameAssigned,
                   [&](const std::string& name) { assignedNames.push_back(name); });
  const std::shared_ptr<UserDefaults>& defaults = settings->defaults();

  struct Assignment {
    std::string_view key;
    std::function<void()> assignCurrentValue;
  };
  const std::vector<Assignment> assignments = {
      {SettingsStore::hasCompletedOnboardingKey, [&] { settings->setHasCompletedOnboarding(false); }},
      {SettingsStore::hostNameKey, [&] { settings->setHostName(settings->hostName()); }},
      {SettingsStore::enableMdnsKey, [&] { settings->setEnableMdns(true); }},
      {SettingsStore::lowLatencyMouseEnabledKey, [&] { settings->setLowLatencyMouseEnabled(true); }},
      {SettingsStore::localNetworkPromptCompletedKey, [&] { settings->setLocalNetworkPromptCompleted(false); }},
      {SettingsStore::openAtLoginDefaultAppliedKey, [&] { settings->setOpenAtLoginDefaultApplied(false); }},
  };
  for (const Assignment& assignment : assignments) {
    // Removing the key first means its presence after the assignment can only come from the setter
    // writing it.
    defaults->removeObject(assignment.key);
    assignment.assignCurrentValue();
    EXPECT_TRUE(defaults->object(assignment.key).has_value()) << assignment.key;
  }
  EXPECT_EQ(willChange, 6);
  EXPECT_EQ(didChange, 6);
  // Only setHostName emits hostNameAssigned, and it receives the default name because the key was
  // removed just before hostName() was read.
  EXPECT_EQ(assignedNames, std::vector<std::string>{HostConfiguration::defaultHostName()});
}

// The settings path comes from the environment (XDG_CONFIG_HOME, HOME) and may
// hold any byte: the line about a setting that could not be saved shows it
// escaped, on one line, and sends the terminal nothing.
TEST_F(SettingsStoreTest, ASettingThatCannotBeSavedIsSaidInOneLineNamingTheFileEscaped) {
  // A file where the settings folder would be made: no save can succeed.
  const std::filesystem::path blocked = folder.path() / "\x1b[7m\u202e";
  // A regular file at this name leaves no folder to be made beneath it, so every save fails.
  std::ofstream(blocked) << "";
  const std::filesystem::path settingsFolder = blocked / "Vemora";
  test::RecordedLogLines lines;
  SettingsStore settings(UserDefaults::open(settingsFolder, std::nullopt),
                         AppRuntimeOptions::fixed({}, {"vemora-host"}), domain());
  settings.setHasCompletedOnboarding(true);
  // The value is kept in memory despite the failed save.
  EXPECT_TRUE(settings.hasCompletedOnboarding()) << "the setting holds for this run";
  const std::vector<LogLine> said = lines.lines();
  ASSERT_EQ(said.size(), 1u);
  // The odd bytes of the folder name appear as backslash escapes, and the file name after the
  // folder is the one the store writes to.
  EXPECT_EQ(said[0].text,
            "The setting hasCompletedOnboarding could not be saved to " + folder.path().string() +
                "/\\x1b[7m\\u202e/Vemora/org.vemora.host.json; the settings changed now hold for this run.");
}

TEST_F(SettingsStoreTest, SwitchesThatAreOnByDefaultStayOnUnlessStoredAsFalse) {
  struct Case {
    UserDefaultsValue stored;
    bool expected;
  };
  // Only a stored boolean false turns a switch off; a string, an integer 0 or a double 0.0 are
  // ignored and the default of true stays.
  const std::vector<Case> cases = {
      {false, false}, {true, true}, {std::string("no"), true}, {std::int64_t{0}, true}, {0.0, true},
  };
  for (const Case& c : cases) {
    // Written before the store is made, so the store reads them as stored by an earlier run.
    domain()->set(SettingsStore::enableMdnsKey, c.stored);
    domain()->set(SettingsStore::lowLatencyMouseEnabledKey, c.stored);
    auto settings = store();
    EXPECT_EQ(settings->enableMdns(), c.expected) << c.stored.index();
    EXPECT_EQ(settings->lowLatencyMouseEnabled(), c.expected) << c.stored.index();
  }
}

TEST_F(SettingsStoreTest, TheHostNameIsStoredAsTypedAndAdvertisedTrimmed) {
  struct Case {
    std::string typed;
    std::string advertised;
  };
  // Trimming covers Unicode spaces such as no-break space and line separator as well as ASCII; a
  // name that trims to nothing is advertised as the default name.
  const std::vector<Case> cases = {
      {"  Studio\n", "Studio"},
      {"\u00a0Studio Mac\u2028", "Studio Mac"},
      {"", HostConfiguration::defaultHostName()},
      {" \t\n ", HostConfiguration::defaultHostName()},
  };
  for (const Case& c : cases) {
    {
      auto settings = store();
      settings->setHostName(c.typed);
      EXPECT_EQ(settings->defaults()->string(SettingsStore::hostNameKey), c.typed);
      EXPECT_EQ(settings->makeHostConfiguration().hostName, c.advertised) << c.typed;
    }
    // After a relaunch the property holds the stored text, not the default.
    EXPECT_EQ(store()->hostName(), c.typed);
  }
}

TEST_F(SettingsStoreTest, AHostNameTooLongForAnEnvelopeIsAdvertisedCutAtACharacterBoundary) {
  constexpr std::size_t bound = HostConfiguration::maximumHostNameBytes;
  struct Case {
    const char* name;
    std::string stored;
    std::string advertised;
  };
  // For the euro case the stored text is bound - 1 + 3 = bound + 2 bytes; cutting at bound would
  // split the character, so the whole character is dropped and bound - 1 bytes remain.
  const std::vector<Case> cases = {
      {"exactly the bound", std::string(bound, 'a'), std::string(bound, 'a')},
      {"trimmed before it is cut", "  " + std::string(bound, 'b') + "  ", std::string(bound, 'b')},
      // "€" is three bytes: its first would be the bound's last byte.
      {"a character across the bound", std::string(bound - 1, 'c') + "\u20ac", std::string(bound - 1, 'c')},
      {"a name of 1.2 MB", std::string(1'200'000, 'd'), std::string(bound, 'd')},
  };
  for (const Case& c : cases) {
    domain()->set(SettingsStore::hostNameKey, c.stored);
    auto settings = store();
    EXPECT_EQ(settings->hostName(), c.stored) << c.name << ": the setting itself is kept as stored";
    EXPECT_EQ(settings->makeHostConfiguration().hostName, c.advertised) << c.name;
  }
}

TEST_F(SettingsStoreTest, AHostNameThatIsNotUtf8IsStoredRepaired) {
  auto settings = store();
  // A byte that cannot start a UTF-8 sequence is replaced by U+FFFD, both in the property and in
  // what is stored.
  settings->setHostName("Mac\xff");
  EXPECT_EQ(settings->hostName(), "Mac\uFFFD");
  EXPECT_EQ(settings->defaults()->string(SettingsStore::hostNameKey), "Mac\uFFFD");
}

TEST_F(SettingsStoreTest, TheConfigurationHasFixedPortsAndPairingWindowAndTheStoresOwnSwitches) {
  auto settings = store(AppRuntimeOptions::fixed({}, {"vemora-host"}));
  settings->setEnableMdns(false);
  HostConfiguration configuration = settings->makeHostConfiguration();
  EXPECT_EQ(configuration.tcpPort, 54321);
  EXPECT_EQ(configuration.udpPort, 54322);
  EXPECT_EQ(configuration.pairingWindowSeconds, std::chrono::seconds(300));
  EXPECT_EQ(configuration.stateDirectory, HostConfiguration::defaultStateDirectory());
  EXPECT_EQ(configuration.appVersion, HostConfiguration::defaultAppVersion());
  // Falls back to the loopback address when no primary IPv4 address is found, so the test holds on
  // a machine with no network.
  EXPECT_EQ(configuration.advertiseAddress, NetworkInterface::primaryIPv4Address().value_or("127.0.0.1"));
  EXPECT_FALSE(configuration.enableMdns);
  EXPECT_FALSE(configuration.dryRunInput);
  EXPECT_EQ(configuration.recordEventsPath, std::nullopt);
}

TEST_F(SettingsStoreTest, TheConfigurationFollowsTheLaunchOptions) {
  const std::filesystem::path current = std::filesystem::current_path();
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    std::filesystem::path stateDirectory;
    bool dryRun;
    std::optional<std::filesystem::path> recordEventsPath;
  };
  // Rules shown here: a non-empty variable beats the argument, an empty one is ignored; the first
  // matching argument counts even when its value is empty; relative paths are resolved against the
  // current directory; only the variable value "1" or the bare --dry-run-input flag enables a dry
  // run.
  const std::vector<Case> cases = {
      {"an empty variable lets the argument through",
       {{"WENDREL_HOST_STATE_DIR", ""}},
       {"host", "--state-dir=/tmp/x"},
       "/tmp/x",
       false,
       std::nullopt},
      {"the variable wins over the argument",
       {{"WENDREL_HOST_STATE_DIR", "/a"}},
       {"host", "--state-dir=/b"},
       "/a",
       false,
       std::nullopt},
      {"a relative directory is taken from the current one",
       {},
       {"host", "--state-dir=state/here"},
       current / "state/here",
       false,
       std::nullopt},
      {"the first recording argument is empty, so there is no recording",
       {},
       {"host", "--record-events=", "--record-events=/tmp/e.jsonl"},
       HostConfiguration::defaultStateDirectory(),
       false,
       std::nullopt},
      {"a recording path from the variable",
       {{"WENDREL_HOST_RECORD_EVENTS", "events.jsonl"}},
       {"host"},
       HostConfiguration::defaultStateDirectory(),
       false,
       current / "events.jsonl"},
      {"the word true is no dry run",
       {{"WENDREL_HOST_DRY_RUN", "true"}},
       {"host"},
       HostConfiguration::defaultStateDirectory(),
       false,
       std::nullopt},
      {"a dry run from the variable",
       {{"WENDREL_HOST_DRY_RUN", "1"}},
       {"host"},
       HostConfiguration::defaultStateDirectory(),
       true,
       std::nullopt},
      {"a dry run from the argument despite the word",
       {{"WENDREL_HOST_DRY_RUN", "true"}},
       {"host", "--dry-run-input"},
       HostConfiguration::defaultStateDirectory(),
       true,
       std::nullopt},
      {"an argument with a value is not the flag",
       {},
       {"host", "--dry-run-input=1"},
       HostConfiguration::defaultStateDirectory(),
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    HostConfiguration configuration =
        store(AppRuntimeOptions::fixed(c.environment, c.arguments))->makeHostConfiguration();
    EXPECT_EQ(configuration.stateDirectory, c.stateDirectory) << c.what;
    EXPECT_EQ(configuration.dryRunInput, c.dryRun) << c.what;
    EXPECT_EQ(configuration.recordEventsPath, c.recordEventsPath) << c.what;
  }
}

TEST_F(SettingsStoreTest, DryRunIsReadFromTheStoresDomainAndInterfaceTestPermissionsFromTheStandardOne) {
  auto suite = domain("org.vemora.tests.suite");
  auto standard = domain();
  // The store's domain and the standard domain are separate files here, so each key can be set in
  // one without showing in the other.
  SettingsStore settings(suite, AppRuntimeOptions::fixed({}, {"host"}), standard);

  standard->set(SettingsStore::dryRunInputKey, true);
  suite->set(SettingsStore::uiTestPermissionsKey, true);
  // Dry run set only in the standard domain and UI test permissions set only in the suite are both
  // ignored.
  EXPECT_FALSE(settings.isDryRun());
  EXPECT_FALSE(settings.usesUITestPermissions());

  suite->set(SettingsStore::dryRunInputKey, true);
  standard->set(SettingsStore::uiTestPermissionsKey, true);
  EXPECT_TRUE(settings.isDryRun());
  EXPECT_TRUE(settings.makeHostConfiguration().dryRunInput);
  EXPECT_TRUE(settings.usesUITestPermissions());

  // With both domains empty, the environment variable alone turns UI test permissions on.
  SettingsStore byOption(domain("org.vemora.tests.other"),
                         AppRuntimeOptions::fixed({{"WENDREL_HOST_UI_TEST_PERMISSIONS", "1"}}, {"host"}),
                         domain("org.vemora.tests.empty"));
  EXPECT_TRUE(byOption.usesUITestPermissions());
}

TEST_F(SettingsStoreTest, TheSuiteOptionChoosesTheDomainAndLeavesTheStandardOneUntouched) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    std::string expectedFile;
  };
  const std::string standardFile = std::string(UserDefaults::standardDomainName) + ".json";
  // The variable beats the argument, no suite leaves the standard domain, and a name containing a
  // path step out of the folder falls back to the standard domain.
  const std::vector<Case> cases = {
      {{}, {"host", "--user-defaults-suite=org.vemora.ui-tests"}, "org.vemora.ui-tests.json"},
      {{{"WENDREL_HOST_USER_DEFAULTS_SUITE", "org.vemora.env"}},
       {"host", "--user-defaults-suite=x"},
       "org.vemora.env.json"},
      {{}, {"host"}, standardFile},
      // A name that would leave the settings folder is refused silently.
      {{}, {"host", "--user-defaults-suite=../escape"}, standardFile},
  };
  for (const Case& c : cases) {
    auto defaults = SettingsStore::defaultDefaults(AppRuntimeOptions::fixed(c.environment, c.arguments), folder.path());
    EXPECT_EQ(defaults->file().filename(), c.expectedFile);
  }

  auto suite = SettingsStore::defaultDefaults(
      AppRuntimeOptions::fixed({}, {"host", "--user-defaults-suite=org.vemora.ui-tests"}), folder.path());
  SettingsStore settings(suite, AppRuntimeOptions::fixed({}, {"host"}), domain());
  settings.setHasCompletedOnboarding(true);
  settings.setHostName("Suite Mac");
  EXPECT_TRUE(std::filesystem::exists(suite->file()));
  // Writes through the suite domain never create the standard domain's file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / standardFile));
}

}  // namespace
}  // namespace vemora
