/*
 * Drives MacNowPlayingAdapterClient against small shell scripts written into a temporary
 * directory, which play the adapter process and print its lines. The client reports what happens
 * to an EventRecorder that writes events.jsonl, and the tests read those records back as text to
 * check process states, restart counts, errors and dropped lines. Reads from the snapshot stream
 * run on a two-thread pool with a timeout. The restart tests give the client a manual timeline's
 * clock and sleep function, so each back-off wait passes only when the test advances it.
 */
#include "MacHostPlatform/Media/MacNowPlayingAdapterClient.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "MacHostPlatform/Media/MediaTestSupport.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Client = MacNowPlayingAdapterClient;
using Element = std::optional<MacNowPlayingAdapterSnapshot>;

struct AdapterClientTest : ::testing::Test {
  test::TemporaryDirectory directory;
  // The recorder writes to a file inside the temporary directory, so recorded() and runningPid()
  // only ever see this test's records.
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
  test::IoThreadPool pool{2};

  // A shell script standing in for the adapter.
  std::filesystem::path script(const std::string& name, const std::string& body, bool executable = true) {
    auto path = directory.path() / name;
    // The shebang is added here, so each body is plain shell code run by /bin/sh.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::optional<Element> next(AsyncStream<Element>& stream, std::chrono::milliseconds timeout = 5s) {
    // The read blocks a pool thread until nextWithin returns. An empty outer optional means
    // nothing arrived before the timeout or the stream ended, and an empty inner Element is a
    // snapshot-less element.
    return pool.run([&]() { return test::nextWithin(&stream, timeout); });
  }
  std::vector<std::string> recorded() { return test::recordedTexts(*recorder->path()); }
  std::vector<test::RecordedEvent> recordedStarting() {
    auto events = test::recordedEvents(*recorder->path());
    // Each launch writes one starting record, so the number left is the number of launches so far.
    std::erase_if(events, [](const auto& e) { return !e.event.starts_with("media.adapter.process.state=starting"); });
    return events;
  }
  // The adapter's process id from its "running" record.
  pid_t runningPid() {
    for (const auto& text : recorded()) {
      // 40 is the length of the prefix "media.adapter.process.state=running:pid=", so stoi reads
      // only the pid digits. Only the first running record counts, and -1 means none was written
      // yet.
      if (text.starts_with("media.adapter.process.state=running:pid=")) return std::stoi(text.substr(40));
    }
    return -1;
  }
  // This looks the process up under /proc, so the check depends on Linux.
  static bool processGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }
};

TEST_F(AdapterClientTest, TheCommandComesFromTheFirstRuleThatApplies) {
  auto adapter = script("adapter", "exit 0\n");
  auto notExecutable = script("plain", "exit 0\n", false);
  auto installed = script("installed", "exit 0\n");
  // The script file is empty but executable; the perl rule only needs it to exist.
  auto scriptFile = script("adapter.pl", "");
  std::filesystem::create_directories(directory.path() / "Adapter.framework");
  std::ofstream(directory.path() / "Adapter.framework" / "MediaRemoteAdapter") << "";
  auto framework = directory.path() / "Adapter.framework";
  // The script-and-framework case expects a command only where /usr/bin/perl can be run.
  bool perl = ::access("/usr/bin/perl", X_OK) == 0;
  using Variables = std::map<std::string, std::string>;
  auto streaming = [](const std::filesystem::path& path) {
    return MacNowPlayingAdapterCommand{path, {"--stream"}, path.string()};
  };
  MacNowPlayingAdapterCommand perlCommand{
      "/usr/bin/perl",
      {scriptFile.string(), framework.string(), "stream", "--no-diff"},
      "/usr/bin/perl script=" + scriptFile.string() + " framework=" + framework.string()};

  struct Case {
    const char* name;
    Variables variables;
    std::filesystem::path installed;
    std::optional<MacNowPlayingAdapterCommand> expected;
  };
  // Taken together the cases give the order. A script variable together with a framework variable
  // wins over the adapter variable. A script variable alone falls through to the installed
  // adapter. A missing script gives no command at all. An adapter variable that is not executable
  // also gives none, and empty values act as unset.
  const std::vector<Case> cases = {
      {"nothing set, nothing installed", {}, directory.path() / "missing", std::nullopt},
      {"our installed adapter", {}, installed, streaming(installed)},
      {"adapter variable", {{"WENDREL_NOW_PLAYING_ADAPTER_PATH", adapter.string()}}, installed, streaming(adapter)},
      {"adapter variable not executable",
       {{"WENDREL_NOW_PLAYING_ADAPTER_PATH", notExecutable.string()}},
       installed,
       std::nullopt},
      {"empty variables count as unset",
       {{"WENDREL_NOW_PLAYING_ADAPTER_PATH", ""}, {"WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH", ""}},
       installed,
       streaming(installed)},
      {"only the script variable",
       {{"WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH", scriptFile.string()}},
       installed,
       streaming(installed)},
      {"script and framework",
       {{"WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH", scriptFile.string()},
        {"WENDREL_NOW_PLAYING_ADAPTER_FRAMEWORK_PATH", framework.string()},
        {"WENDREL_NOW_PLAYING_ADAPTER_PATH", adapter.string()}},
       installed,
       perl ? std::optional(perlCommand) : std::nullopt},
      {"script missing: no other rule is tried",
       {{"WENDREL_NOW_PLAYING_ADAPTER_SCRIPT_PATH", (directory.path() / "gone.pl").string()},
        {"WENDREL_NOW_PLAYING_ADAPTER_FRAMEWORK_PATH", framework.string()},
        {"WENDREL_NOW_PLAYING_ADAPTER_PATH", adapter.string()}},
       installed,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup is passed in, so defaultCommand reads only the case's variables and never the
    // process environment.
    auto environment = [&](const char* name) -> std::optional<std::string> {
      auto found = c.variables.find(name);
      return found == c.variables.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(Client::defaultCommand(environment, c.installed), c.expected) << c.name;
  }
  EXPECT_EQ(Client::installedAdapterPath().filename(), "vemora-now-playing-adapter");
}

TEST_F(AdapterClientTest, WithoutACommandTheStreamEndsAtOnce) {
  Client client(std::nullopt, recorder);
  // With no command given, the client can still pick one up from the environment, and then the
  // stream would not end at once.
  if (client.command()) GTEST_SKIP() << "an adapter is configured in this environment";
  auto stream = client.snapshots();
  EXPECT_EQ(next(stream), std::optional<Element>());
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"media.adapter.path:missing", "media.adapter.process.state=unavailable"}));
}

// The waits before a restart pass on the test's timeline: each is checked to the
// nanosecond by moving the timeline to just before its end, then onto it.
struct AdapterRestartTest : AdapterClientTest {
  test::ManualTimeline timeline;

  // Moves the timeline to 1 ns before the end of the one wait pending, which must
  // be `wait` long, and then onto its end.
  void passWait(std::chrono::nanoseconds wait, std::size_t startsBefore) {
    timeline.advance(wait - 1ns);
    EXPECT_EQ(timeline.pendingSleepers(), 1u) << "the wait ended early";
    EXPECT_EQ(recordedStarting().size(), startsBefore);
    timeline.advance(1ns);
    EXPECT_EQ(timeline.pendingSleepers(), 0u) << "the wait is longer";
    // The restart runs after the sleep returns, so the new starting record is polled for.
    EXPECT_TRUE(test::eventually([&] { return recordedStarting().size() == startsBefore + 1; }));
  }
};

TEST_F(AdapterRestartTest, AnAdapterThatEndsIsStartedAgainNoSoonerThanTheMinimumIntervalAfterItsStart) {
  // The first run lasts until the test says, while the client's clock moves
  // 300 ms; later runs end at once.
  auto go = directory.path() / "go";
  // The first run polls every 10 ms for the go file, so it lasts exactly as long as the test
  // wants.
  Client client(script("quick", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\nexit 0\n"), recorder,
                timeline.clock(), timeline.sleepFunction());
  auto stream = client.snapshots();
  ASSERT_TRUE(test::eventually([&] { return runningPid() > 0; }));
  // The 300 ms pass while the first run is alive, so they count toward the interval measured from
  // its start.
  timeline.advance(300ms);
  std::ofstream{go};

  ASSERT_TRUE(timeline.waitForSleeps(1, 1));
  // Only the rest of the interval is left to wait: minimumRestartInterval minus the 300 ms the run
  // already lasted.
  passWait(Client::minimumRestartInterval - 300ms, 1);
  // A run that ends at once waits the whole interval.
  ASSERT_TRUE(timeline.waitForSleeps(2, 1));
  // The second run ends without the timeline moving, so the whole interval is waited.
  passWait(Client::minimumRestartInterval, 2);

  auto texts = recorded();
  // Three launches each record restart_count:0, so clean exits never raise the count.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "media.adapter.restart_count:0"), 3)
      << "clean runs are not counted as restarts";
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const auto& t) { return t.starts_with("media.adapter.last_error"); }),
            0);
}

TEST_F(AdapterRestartTest, AFailedExitIsRecordedAnnouncedAndRetriedAfterABackoffThatDoublesUpToItsMaximum) {
  auto path = script("failing", "exit 2\n");
  Client client(path, recorder, timeline.clock(), timeline.sleepFunction());
  auto stream = client.snapshots();
  // A failed run hands consumers an empty element before the retry.
  EXPECT_EQ(next(stream), std::optional<Element>(Element())) << "consumers drop the session";

  // Starting at 500 ms, each wait doubles until it reaches 8 s and then stays there, which is why
  // the last two are equal.
  const std::chrono::nanoseconds backoffs[] = {500ms, 1s, 2s, 4s, 8s, 8s};
  for (std::size_t i = 0; i < std::size(backoffs); ++i) {
    SCOPED_TRACE(i);
    // The back-off is at least the minimum interval: no second wait follows it.
    ASSERT_TRUE(timeline.waitForSleeps(i + 1, 1));
    passWait(backoffs[i], i + 1);
  }

  auto texts = recorded();
  std::vector<std::string> expected = {
      "media.adapter.path:" + path.string(),
      "media.adapter.restart_count:0",
      "media.adapter.process.state=starting:path=" + path.string(),
      "media.adapter.process.state=running:pid=" + std::to_string(runningPid()),
      "media.adapter.process.state=exited:status=2",
      "media.adapter.last_error:Now Playing adapter exited with status 2.",
      "media.adapter.process.state=failed:restart_count=0",
      "media.adapter.restart_count:1",
  };
  ASSERT_GE(texts.size(), expected.size());
  // Only the first run's records are compared in order; the later runs add records after them.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(expected.size())), expected);
  // Each failure records the count so far, starting at 0, so count 5 belongs to the sixth failure
  // and must appear exactly once.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "media.adapter.process.state=failed:restart_count=5"), 1);
}

TEST_F(AdapterClientTest, LinesBecomeElementsAndAnOverLongLineIsDroppedWithOneRecord) {
  // Only the latest snapshot waits for its reader: the pause lets the first be
  // read before the next replaces it.
  auto path = script("lines", R"(printf '%s\n' '{"type":"data","payload":{"title":"One"}}'
sleep 0.5
printf '\n'
printf '%s\n' '{"type":"data","payload":{"bundleIdentifier":"x"}}'
head -c 9000000 /dev/zero | tr '\0' 'a'
printf '\n'
printf '%s' '{"type":"data","payload":{"title":"Tw'
sleep 0.2
printf '%s\n' 'o"}}'
printf '  warning \n' >&2
sleep 0.2
printf '\377\376\n' >&2
exec sleep 1000
)");
  // The script sends "One", then a blank line and a payload with only a bundle identifier, then a
  // 9,000,000-byte line, and then "Two" split over two writes. It writes a padded warning and
  // bytes that are not UTF-8 to standard error. Finally it execs sleep, so the process lives until
  // the client ends it.
  Client client(path, recorder);
  auto stream = std::make_optional(client.snapshots());
  auto first = next(*stream);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->title, "One");
  // The bundle-only payload has nothing visible, so it arrives as an empty element.
  EXPECT_EQ(next(*stream), std::optional<Element>(Element())) << "a line with nothing visible";
  // The longer timeout leaves time for the 9 MB line to be read and dropped before "Two".
  auto second = next(*stream, 10s);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->title, "Two");

  ASSERT_TRUE(test::eventually([&] {
    auto texts = recorded();
    // The padded warning is recorded trimmed.
    return std::find(texts.begin(), texts.end(), "media.adapter.stderr:warning") != texts.end();
  }));
  std::this_thread::sleep_for(500ms);  // past the adapter's second write to standard error
  auto texts = recorded();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const auto& t) { return t.starts_with("media.adapter.line_dropped"); }),
            1);
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("media.adapter.stderr"); }), 1)
      << "text that is not UTF-8 is not recorded";
  // Two visible updates ("One", "Two") and one invisible update (the bundle-only payload) are
  // recorded; the blank line and the dropped line add none.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "media.adapter.last_update:visible=true"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "media.adapter.last_update:visible=false"), 1);

  pid_t pid = runningPid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(processGone(pid));
  // Destroying the stream is the only thing that can end the sleeping process.
  stream.reset();
  EXPECT_TRUE(test::eventually([&] { return processGone(pid); })) << "the adapter outlived its consumer";
}

TEST_F(AdapterClientTest, OnlyTheLatestSnapshotWaitsAndEveryLineIsRecorded) {
  // A player flipping its state as fast as it can, then settling.
  auto path = script("flipping", R"(i=0
while [ $i -lt 300 ]; do
  printf '%s\n' '{"title":"Song","playbackState":"playing"}' '{"title":"Song","playbackState":"paused"}'
  i=$((i + 1))
done
printf '%s\n' '{"title":"Song","playbackState":"stopped"}'
exec sleep 1000
)");
  Client client(path, recorder);
  auto stream = client.snapshots();
  auto lineRecords = [&] {
    auto texts = recorded();
    return std::count(texts.begin(), texts.end(), "media.adapter.last_update:visible=true");
  };
  // 300 rounds of two lines plus the final stopped line give 601 visible updates.
  ASSERT_TRUE(test::eventually([&] { return lineRecords() == 601; })) << lineRecords();
  // Each line is recorded before it is handed on: the last may still be on its way.
  int taken = 0;
  std::optional<Element> element;
  do {
    element = next(stream);
    ++taken;
  } while (element && *element && (**element).playbackState != "stopped");
  ASSERT_TRUE(element && *element) << "the last snapshot never came";
  // At most one stale snapshot can be waiting ahead of the stopped one, so two reads must reach
  // it.
  EXPECT_LE(taken, 2) << "stale snapshots were kept waiting";
  EXPECT_EQ(next(stream, 500ms), std::nullopt) << "a backlog followed the latest snapshot";
}

TEST_F(AdapterClientTest, ALineThatDoesNotDecodeEndsTheRun) {
  // "{oops" is not JSON, and the exec keeps the process alive, so only the client can end it.
  Client client(script("garbled", "printf '{oops\\n'\nexec sleep 1000\n"), recorder);
  auto stream = client.snapshots();
  EXPECT_EQ(next(stream), std::optional<Element>(Element()));
  pid_t pid = runningPid();
  EXPECT_TRUE(test::eventually([&] { return processGone(pid); })) << "a failed run ends its process";
  auto texts = recorded();
  auto error = std::find_if(texts.begin(), texts.end(),
                            [](const auto& t) { return t.starts_with("media.adapter.last_error:"); });
  ASSERT_NE(error, texts.end());
  EXPECT_NE(error->find("parse error"), std::string::npos) << *error;
  // The run that fails on the bad line is recorded as failed with a restart count of 0, exactly
  // once.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "media.adapter.process.state=failed:restart_count=0"), 1);
}

TEST_F(AdapterClientTest, AnAdapterIgnoringSIGTERMIsKilledWhenTheConsumerLeaves) {
  Client client(
      script("stubborn", "trap '' TERM\nprintf '%s\\n' '{\"title\":\"Stay\"}'\nwhile :; do sleep 0.1; done\n"),
      recorder);
  auto stream = std::make_optional(client.snapshots());
  auto first = next(*stream);
  ASSERT_TRUE(first && *first);
  pid_t pid = runningPid();
  stream.reset();
  EXPECT_TRUE(test::eventually([&] { return processGone(pid); }));
}

}  // namespace
}  // namespace vemora
