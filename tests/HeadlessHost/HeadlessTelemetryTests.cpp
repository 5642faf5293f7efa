// The phone's consent reaching the analytics uploads through the headless host's
// report observer: in process, where the test can ask for an upload at once, and
// in the running host process, where the consent shows in what the host keeps.
#include "HeadlessHost/HeadlessTelemetry.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/PlaceholderServices.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "Telemetry/support/IngestionServer.hpp"
#include "support/AnotherUser.hpp"
#include "support/Eventually.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
#include "support/UnprivilegedUser.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::IngestionServer;
using test::TestPhone;

// How long the host is given for what it does on its own threads, and, run as a
// process, for its start-up too.
constexpr auto hostWait = 20s;

Vemora_V1_Envelope consent(std::uint64_t revision, bool usage, bool diagnostics) {
  Vemora_V1_Envelope envelope = test::phoneEnvelope(v1::MESSAGE_TYPE_TELEMETRY_CONSENT);
  auto* message = envelope.mutable_telemetry_consent();
  message->set_analytics_consent(usage || diagnostics);
  message->set_usage_enabled(usage);
  message->set_diagnostics_enabled(diagnostics);
  message->set_revision(revision);
  return envelope;
}

Vemora_V1_Envelope mute(std::uint64_t requestID) {
  Vemora_V1_Envelope envelope = test::phoneEnvelope(v1::MESSAGE_TYPE_MEDIA_COMMAND, requestID);
  envelope.mutable_media_command()->set_action(v1::MEDIA_ACTION_MUTE);
  return envelope;
}

Vemora_V1_Envelope launch(std::uint64_t requestID, const std::string& appID) {
  Vemora_V1_Envelope envelope = test::phoneEnvelope(v1::MESSAGE_TYPE_APP_LAUNCH, requestID);
  envelope.mutable_app_launch()->set_app_id(appID);
  return envelope;
}

std::shared_ptr<TestPhone> pairedPhone(test::IoThreadPool& pool, const std::string& pairingURL) {
  return pool.run([pairingURL]() -> asio::awaitable<std::shared_ptr<TestPhone>> {
    test::PairingCode code = test::parsePairingURL(pairingURL);
    auto phone = co_await TestPhone::paired(code);
    co_await phone->hello();
    co_return phone;
  });
}

void send(test::IoThreadPool& pool, const std::shared_ptr<TestPhone>& phone, Vemora_V1_Envelope envelope) {
  pool.run([phone, envelope]() -> asio::awaitable<void> { co_await phone->send(envelope); });
}

class HeadlessTelemetryTest : public testing::Test {
 protected:
  HeadlessTelemetryTest() {
    HostConfiguration configuration = test::freePortsConfiguration(state_.path());
    configuration.enableMdns = false;
    auto observer = std::make_shared<HeadlessTelemetry>(telemetry_);
    observer_ = observer;
    runtime_ = HostRuntime::create(pool_.executor(), configuration, placeholderServices([](const std::string&) {}), 1s,
                                   std::move(observer));
  }
  // The runtime's last tasks, the consent it withdraws as it stops among them,
  // end before the pool they resume on.
  ~HeadlessTelemetryTest() override {
    runtime_->stop();
    std::weak_ptr<HostRuntime> released = runtime_;
    runtime_.reset();
    test::eventually([&] { return released.expired() && observer_.expired(); }, hostWait);
    pool_.stop();
  }

  // Asks for uploads until a summary with `counter` arrives.
  bool flushUntilCounted(const std::string& counter) {
    return test::eventually(
        [&] {
          telemetry_.flush();
          return server_.waitForEvents(
              [&](const Json& event) {
                return event["event"] == "operation_summary" && event["properties"].contains(counter);
              },
              1, 100ms);
        },
        hostWait);
  }

  IngestionServer server_;
  test::TemporaryDirectory state_;
  test::TemporaryDirectory settings_;
  test::TemporaryDirectory data_;
  Telemetry telemetry_{{.defaults = UserDefaults::open(settings_.path(), std::nullopt),
                        .deployment = server_.deployment(),
                        .dataFolder = data_.path()}};
  test::IoThreadPool pool_{2};
  std::weak_ptr<HostReportObserver> observer_;
  std::shared_ptr<HostRuntime> runtime_;
};

TEST_F(HeadlessTelemetryTest, ThePhonesConsentTurnsTheHostsReportsIntoUploadsAndStopsThem) {
  HostRuntimeSnapshot snapshot =
      pool_.run([this]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await runtime_->start(); });
  auto phone = pairedPhone(pool_, snapshot.qrPayload);
  EXPECT_FALSE(telemetry_.epoch()) << "analytics ran before the phone's consent";

  send(pool_, phone, consent(1, true, true));
  ASSERT_TRUE(test::eventually([&] { return telemetry_.epoch().has_value(); }, hostWait));
  send(pool_, phone, mute(10));
  send(pool_, phone, launch(11, "org.example.Missing"));
  ASSERT_TRUE(flushUntilCounted("mute_success_count"));
  ASSERT_TRUE(flushUntilCounted("launch_failed_count"));
  ASSERT_TRUE(server_.waitForEvent("feature_error"));
  for (const Json& event : server_.events()) {
    if (event["event"] != "feature_error") continue;
    EXPECT_EQ(event["properties"]["feature"], "appLauncher");
    EXPECT_EQ(event["properties"]["operation"], "launch");
    EXPECT_EQ(event["properties"]["error_type"], "hostError");
    EXPECT_EQ(event["properties"]["error_code"], "operationFailed");
    EXPECT_EQ(event["properties"]["error_reason"], "none");
  }

  // Consent withdrawn: analytics stops, and nothing more is counted or sent.
  send(pool_, phone, consent(2, false, false));
  ASSERT_TRUE(test::eventually([&] { return !telemetry_.epoch().has_value(); }, hostWait));
  const std::size_t sent = server_.events().size();
  send(pool_, phone, mute(12));
  std::this_thread::sleep_for(300ms);
  telemetry_.flush();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server_.events().size(), sent);

  // Given again, it starts a new session.
  send(pool_, phone, consent(3, true, false));
  ASSERT_TRUE(test::eventually([&] { return telemetry_.epoch().has_value(); }, hostWait));
  // The new session's event is captured after the consent is in force, so it may
  // miss the first flush asked for once the epoch shows.
  EXPECT_TRUE(test::eventually(
      [&] {
        telemetry_.flush();
        return server_.waitForEvents([](const Json& event) { return event["event"] == "report_session"; }, 2, 100ms);
      },
      hostWait));
}

// Writes a deployment at `file` whose analytics go to `server`.
void writeDeployment(const IngestionServer& server, const std::filesystem::path& file) {
  TelemetryDeployment::Analytics analytics = server.deployment();
  std::ofstream(file) << Json{{"analytics",
                               {{"endpoint", analytics.endpoint},
                                {"projectKey", analytics.projectKey},
                                {"projectKeyPrefix", analytics.projectKeyPrefix},
                                {"certificateAuthorities", server.authorityFile().string()}}}}
                             .dump();
}

// The headless host with its folders in `state`, `config` and `data`, its
// analytics deployment in `config`, and neither desktop nor mDNS daemon,
// neither of which is needed here; run as the unprivileged user, from `programs`,
// when given.
std::unique_ptr<test::HeadlessHostProcess> launchWithAnalytics(const std::filesystem::path& state,
                                                               const std::filesystem::path& config,
                                                               const std::filesystem::path& data,
                                                               const test::ReachablePrograms* programs = nullptr) {
  return std::make_unique<test::HeadlessHostProcess>(
      programs ? (*programs)["vemora-host-headless"].string() : VEMORA_HEADLESS_HOST_PATH,
      std::vector<std::string>{"--state-dir=" + state.string(), "--tcp-port=0", "--udp-port=0"},
      std::vector<std::string>{"WENDREL_HOST_DEPLOYMENT_FILE=" + (config / "test-deployment.json").string(),
                               "XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_HOME=" + data.string(), "DISPLAY",
                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "WENDREL_HOST_UI_TEST_PERMISSIONS"},
      std::nullopt, programs ? test::programUser() : std::nullopt);
}

std::optional<std::string> pairingURL(test::HeadlessHostProcess& host) {
  return host.waitForLine(
      test::HeadlessHostProcess::Stream::output,
      [](const std::string& line) { return line.starts_with("vemora://pair?d="); }, 0, 20s);
}

TEST(HeadlessHostTelemetry, ThePhonesConsentSwitchesAnalyticsOnAndOffInTheRunningHost) {
  IngestionServer server;
  test::TemporaryDirectory state;
  test::TemporaryDirectory config;
  test::TemporaryDirectory data;
  writeDeployment(server, config.path() / "test-deployment.json");
  const std::filesystem::path queueFolder = data.path() / "Vemora" / "analytics" / server.deployment().projectKey;
  const std::filesystem::path settingsFile = config.path() / "Vemora" / "org.vemora.host.json";
  auto installation = [&]() -> std::optional<std::string> {
    std::ifstream stream(settingsFile);
    Json settings = Json::parse(stream, nullptr, false);
    if (!settings.is_object() || !settings.contains(Telemetry::installationKey)) return std::nullopt;
    return settings[Telemetry::installationKey].get<std::string>();
  };

  auto host = launchWithAnalytics(state.path(), config.path(), data.path());
  auto url = pairingURL(*host);
  ASSERT_TRUE(url.has_value());
  test::IoThreadPool pool(2);
  auto phone = pairedPhone(pool, *url);
  EXPECT_FALSE(std::filesystem::exists(queueFolder));
  EXPECT_FALSE(installation());

  // With consent the host starts its analytics client, whose session event
  // waits in the queue; without it the queue is deleted.
  send(pool, phone, consent(1, true, false));
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(queueFolder / "queue.jsonl"); }, hostWait));
  EXPECT_TRUE(installation() && UUID::parse(*installation()));
  send(pool, phone, consent(2, false, false));
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(queueFolder); }, hostWait));
  send(pool, phone, consent(3, false, true));
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(queueFolder / "queue.jsonl"); }, hostWait));

  host->signal(SIGTERM);
  EXPECT_TRUE(host->waitForExit(10s));
}

// Our settings file kept as a link into the user's dotfiles, a FIFO there, or
// a file of root's that we cannot read: it is not read, one line says it is
// not used, and it stays as it is when the host writes its settings (the
// installation identifier that consent makes), which it keeps for the run:
// analytics runs all the same.
TEST(HeadlessHostTelemetry, ASettingsFileThatIsALinkAFifoOrUnreadableIsLeftAsItIsAndTheSettingsLiveForTheRun) {
  IngestionServer server;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& settings, const std::filesystem::path& dotfiles)> make;
    std::string why;
    bool asUnprivilegedUser = false;  // to whom root's file is unreadable
  };
  const std::vector<Case> cases = {
      {"a link into the dotfiles",
       [](const auto& settings, const auto& dotfiles) {
         std::filesystem::create_symlink(dotfiles / "vemora.json", settings);
       },
       "is a symbolic link, which is not followed"},
      {"a FIFO", [](const auto& settings, const auto&) { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
       "is not a regular file"},
      {"root's file, unreadable to us",
       [](const auto& settings, const auto& dotfiles) {
         std::filesystem::copy_file(dotfiles / "vemora.json", settings);
         ::chmod(settings.c_str(), 0600);
       },
       "cannot be read (Permission denied)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asUnprivilegedUser && !test::programUser()) GTEST_SKIP() << "needs root to run the host as another uid";
    test::TemporaryDirectory state;
    test::TemporaryDirectory config;
    test::TemporaryDirectory data;
    writeDeployment(server, config.path() / "test-deployment.json");
    const std::filesystem::path dotfiles = config.path() / "dotfiles";
    const std::filesystem::path settings = config.path() / "Vemora" / "org.vemora.host.json";
    const std::string kept = R"({"myOwnSetting": 1})";
    std::filesystem::create_directories(dotfiles);
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(dotfiles / "vemora.json") << kept;
    c.make(settings, dotfiles);
    // What lies at the settings file's name: its type, owner and inode.
    auto atTheName = [&] {
      struct stat status {};
      ::lstat(settings.c_str(), &status);
      return std::tuple(status.st_mode, status.st_uid, status.st_ino);
    };
    const auto before = atTheName();
    std::optional<test::ReachablePrograms> programs;
    if (c.asUnprivilegedUser) {
      // Theirs to run in, but for the settings file, which stays root's; the
      // deployment's authorities are only needed for uploads.
      for (const std::filesystem::path& theirs : {state.path(), config.path(), data.path(), settings.parent_path()}) {
        test::giveToProgramUser(theirs);
      }
      programs.emplace(test::withSiblings(VEMORA_HEADLESS_HOST_PATH, {}));
    }

    auto host = launchWithAnalytics(state.path(), config.path(), data.path(), programs ? &*programs : nullptr);
    auto url = pairingURL(*host);
    ASSERT_TRUE(url.has_value()) << testing::PrintToString(host->lines(test::HeadlessHostProcess::Stream::error));
    test::IoThreadPool pool(2);
    auto phone = pairedPhone(pool, *url);
    send(pool, phone, consent(1, true, false));
    const std::filesystem::path queue =
        data.path() / "Vemora" / "analytics" / server.deployment().projectKey / "queue.jsonl";
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(queue); }, hostWait));
    host->signal(SIGTERM);
    EXPECT_TRUE(host->waitForExit(10s));

    const test::HeadlessHostProcess::Lines said = host->lines(test::HeadlessHostProcess::Stream::error);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "The settings file " + settings.string() + " is not used: it " + c.why +
                             ". Settings changed now are kept until the program ends."),
              1)
        << testing::PrintToString(said);
    EXPECT_EQ(atTheName(), before) << "replaced";
    std::ifstream stream(std::filesystem::is_fifo(settings) ? dotfiles / "vemora.json" : settings);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), kept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings.parent_path()), {}), 1) << "nothing beside it";
  }
}

// A damaged settings file would be overwritten by the next change: it is set
// aside for the user to look at, and one line says where and that the
// settings start from their defaults.
TEST(HeadlessHostTelemetry, ADamagedSettingsFileIsSetAsideWithOneLineSayingWhere) {
  IngestionServer server;
  test::TemporaryDirectory state;
  test::TemporaryDirectory config;
  test::TemporaryDirectory data;
  writeDeployment(server, config.path() / "test-deployment.json");
  const std::filesystem::path settings = config.path() / "Vemora" / "org.vemora.host.json";
  const Bytes damaged = bytesOf(R"({"hasCompletedOnboarding": tru)");
  std::filesystem::create_directories(settings.parent_path());
  test::writeWholeFile(settings, damaged);
  ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);

  auto host = launchWithAnalytics(state.path(), config.path(), data.path());
  ASSERT_TRUE(pairingURL(*host).has_value())
      << testing::PrintToString(host->lines(test::HeadlessHostProcess::Stream::error));
  host->signal(SIGTERM);
  EXPECT_TRUE(host->waitForExit(10s));
  const test::HeadlessHostProcess::Lines said = host->lines(test::HeadlessHostProcess::Stream::error);
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "The settings file " + settings.string() +
                           " could not be read (it is not a JSON object) and "
                           "was moved to " +
                           settings.string() + ".unreadable; the settings start from their defaults."),
            1)
      << testing::PrintToString(said);
  EXPECT_EQ(test::readWholeFile(settings.string() + ".unreadable"), damaged);
}

// Without consent the host removes what analytics stored, at every launch, and
// only from a folder of ours that no one else can change: another user's link
// or folder where the default state folder would be, found also while the
// state folder is elsewhere, leads the removal nowhere, and one line says so.
TEST(HeadlessHostTelemetry, ThePurgeAtLaunchRemovesOnlyWhatLiesInAFolderOfOursThatNoOneElseCanChange) {
  IngestionServer server;
  const std::string key = server.deployment().projectKey;
  test::TemporaryDirectory folder;
  const std::filesystem::path data = folder.path() / "data";
  const std::filesystem::path theirs = folder.path() / "theirs";
  const std::filesystem::path ours = folder.path() / "ours";
  const std::filesystem::path analytics = data / "Vemora" / "analytics";
  writeDeployment(server, folder.path() / "test-deployment.json");
  struct Case {
    const char* name;
    // Where our queue lies, and how the data home leads there.
    std::filesystem::path queue;
    std::function<bool()> plant;
    std::optional<std::string> refusal;
    std::string fix = "";  // the sentence that follows the refusal
  };
  const std::vector<Case> cases = {
      {"our own folder", analytics / key / "queue.jsonl", [] { return true; }, std::nullopt},
      {"another user's link to their folder, whose analytics leads to ours", ours / key / "queue.jsonl",
       [&] {
         std::filesystem::create_directories(theirs);
         std::filesystem::create_directory_symlink(ours, theirs / "analytics");
         std::filesystem::create_directory_symlink(theirs, data / "Vemora");
         std::filesystem::permissions(data, std::filesystem::perms::all);
         return test::handToAnotherUser(theirs / "analytics") && test::handToAnotherUser(theirs) &&
                test::handToAnotherUser(data / "Vemora");
       },
       "it lies under " + (data / "Vemora").string() + ", a symbolic link of another user (uid " + test::anotherUid +
           ")"},
      {"another user's folder", analytics / key / "queue.jsonl",
       [&] { return test::handToAnotherUser(data / "Vemora"); },
       "it lies under " + (data / "Vemora").string() + ", which belongs to another user (uid " + test::anotherUid +
           ")"},
      // The line ends in the advice's own full stop.
      {"a folder above ours that others can write", analytics / key / "queue.jsonl",
       [&] { return ::chmod(data.c_str(), 0777) == 0; },
       "it lies under " + data.string() + ", which other users can write to (mode 0777) without the sticky bit",
       " Run chmod go-w " + data.string() + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::filesystem::path& each : {data, theirs, ours}) std::filesystem::remove_all(each);
    std::filesystem::create_directories(c.queue.parent_path());
    std::filesystem::create_directories(data);
    std::ofstream(c.queue) << "{}\n";
    if (!c.plant()) GTEST_SKIP() << "only root can give a file to another user";

    auto host = launchWithAnalytics(folder.path() / "state", folder.path(), data);
    ASSERT_TRUE(host->waitForLine(
        test::HeadlessHostProcess::Stream::output, [](const std::string& line) { return line.starts_with("Host "); }, 0,
        hostWait));
    host->signal(SIGTERM);
    EXPECT_TRUE(host->waitForExit(10s));
    EXPECT_EQ(std::filesystem::exists(c.queue), c.refusal.has_value());
    const test::HeadlessHostProcess::Lines said = host->lines(test::HeadlessHostProcess::Stream::error);
    const std::string line = "Analytics stay off: the analytics folder " + analytics.string() +
                             " is not used: " + c.refusal.value_or("") +
                             ", so another user could put a folder of theirs in its place." + c.fix;
    EXPECT_EQ(std::count(said.begin(), said.end(), line), c.refusal ? 1 : 0) << testing::PrintToString(said);
  }
}

}  // namespace
}  // namespace vemora
