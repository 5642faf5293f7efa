#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/AnotherUser.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Outside strings reach the recording: each record stays one JSON object on
// one line of ASCII, whatever a viewer would make of the characters in them.
TEST(EventRecorder, EscapesSoEveryRecordIsOneJsonObjectOnOneLineOfAscii) {
  struct Case {
    std::string event;
    std::string written;
    std::optional<std::string> readBack = std::nullopt;  // the event itself unless given
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
      {"two\nlines\r\ttab", R"(two\nlines\r\ttab)"},
      {std::string("bell\x01") + "\x7f", R"(bell\u0001\u007f)"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", R"(caf\u00e9 \ud83d\ude00)"},
      // Bidirectional controls, the line and paragraph separators, C1 controls.
      {"app\u202egpj.exe\u2066x\u2069", R"(app\u202egpj.exe\u2066x\u2069)"},
      {"one\u2028two\u2029three", R"(one\u2028two\u2029three)"},
      {"next\xc2\x85line\xc2\x9b"
       "31m",
       R"(next\u0085line\u009b31m)"},
      // Bytes that are not UTF-8.
      {"bad\xff\xfe byte", R"(bad\ufffd\ufffd byte)", "bad\xef\xbf\xbd\xef\xbf\xbd byte"},
      {"cut \xe2\x80", R"(cut \ufffd)", "cut \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string line = EventRecorder::line(1700000000123, c.event);
    EXPECT_EQ(line, "{\"ts\":1700000000123,\"event\":\"" + c.written + "\"}\n") << c.event;
    auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("event").get<std::string>(), c.readBack.value_or(c.event));
    EXPECT_EQ(parsed.at("ts").get<std::uint64_t>(), 1700000000123u);
  }
}

TEST(EventRecorder, EmptiesTheFileAtConstructionAndAppendsWholeLines) {
  test::TemporaryDirectory dir;
  auto path = dir.path() / "nested" / "deeper" / "events.jsonl";
  {
    EventRecorder first(path);
    first.record("first.run");
  }
  EventRecorder recorder(path);
  ASSERT_TRUE(readLines(path).empty());

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&recorder, t] {
      for (int i = 0; i < 50; ++i) recorder.record("mouse.move:" + std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) {
    auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("event").get<std::string>().rfind("mouse.move:", 0), 0u);
  }
}

TEST(EventRecorder, WithoutAPathOrFileRecordsNothing) {
  test::TemporaryDirectory dir;
  EventRecorder off;
  off.record("ignored");

  // A path naming a directory: no recording, no error.
  EventRecorder onDirectory(dir.path());
  onDirectory.record("ignored");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));

  // A file deleted while the host runs stays deleted, and is let go of, so that
  // the space it takes is given back.
  auto path = dir.path() / "events.jsonl";
  EventRecorder recorder(path);
  std::filesystem::remove(path);
  recorder.record("lost");
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code closed;
    EXPECT_NE(std::filesystem::read_symlink(descriptor.path(), closed), path.string() + " (deleted)");
  }
}

// Every key the phone types is recorded: whatever the umask, the recording is
// readable by us alone, a new one as well as one of ours that was there (which
// is emptied).
TEST(EventRecorder, TheRecordingIsOursAloneWhateverTheUmask) {
  test::TemporaryDirectory dir;
  for (mode_t mask : {0000, 0022, 0277}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << (existing ? ", existing file" : ", new file"));
      auto path = dir.path() / "events.jsonl";
      std::filesystem::remove(path);
      if (existing) {
        std::ofstream(path) << "an earlier run\n";
        ::chmod(path.c_str(), 0644);
      }
      mode_t before = ::umask(mask);
      EventRecorder recorder(path);
      ::umask(before);
      EXPECT_EQ(test::permissionBits(path), 0600u);
      recorder.record("key:4:down:0");
      auto lines = readLines(path);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(lines[0]).at("event"), "key:4:down:0");
    }
  }
}

// A file at the path that is not ours alone is neither emptied nor written: one
// of another user (in a folder shared as /tmp is), or another name of a file of
// ours, which might be any of our files. One line says why.
TEST(EventRecorder, AFileThatIsNotOursAloneIsLeftAsItWasWithOneLine) {
  test::TemporaryDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const auto path = dir.path() / "events.jsonl";
  const Bytes held = bytesOf("not a recording\n");
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false when it cannot be made here
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"another user's file",
       [&] {
         test::writeWholeFile(path, held);
         return ::chmod(path.c_str(), 0666) == 0 && test::handToAnotherUser(path);
       },
       "belongs to another user (uid " + test::anotherUid + ")"},
      {"a second name of a file of ours",
       [&] {
         test::writeWholeFile(dir.path() / "notes", held);
         std::filesystem::create_hard_link(dir.path() / "notes", path);
         return true;
       },
       "is one of 2 names of a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (!c.plant()) {
      std::cout << "Skipped \"" << c.name << "\": only root can give a file to another user.\n";
      continue;
    }
    test::RecordedLogLines log;
    EventRecorder recorder(path);
    recorder.record("key:4:down:0");
    EXPECT_EQ(test::readWholeFile(path), held);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "The event recording " + path.string() + " " + c.reason + " and is not written.");
  }
}

// Folder names may hold anything: the refusal shows each escaped once, the
// path's own and those of the folders on its way alike.
TEST(EventRecorder, TheNamesInARefusalAreEscapedOnce) {
  test::TemporaryDirectory dir;
  const std::string shown = dir.path().string() + "/a\\x1b[7m";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string lineStart;
  };
  const std::vector<Case> cases = {
      {"a folder others can write",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder);
         std::filesystem::permissions(folder, std::filesystem::perms::all);
       },
       "The event recording " + shown + "/sub/events.jsonl lies under " + shown + ", which "},
      {"a file where a folder should be", [](const std::filesystem::path& file) { std::ofstream(file) << ""; },
       "The event recording " + shown + "/sub/events.jsonl lies in " + shown +
           "/sub, which cannot be opened (Not a directory), and is not written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path planted = dir.path() / "a\x1b[7m";
    std::filesystem::remove_all(planted);
    c.plant(planted);
    if (std::filesystem::is_directory(planted)) std::filesystem::create_directory(planted / "sub");
    test::RecordedLogLines log;
    EventRecorder recorder(planted / "sub" / "events.jsonl");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.starts_with(c.lineStart)) << lines[0].text;
    EXPECT_TRUE(lines[0].text.ends_with(" and is not written.")) << lines[0].text;
  }
}

// The recording is opened once: moved, it takes the later records along, and a
// file put in its place, even one of ours, gets none of them.
TEST(EventRecorder, TheFileOpenedAtTheStartIsTheOneWrittenWhereverItGoes) {
  test::TemporaryDirectory dir;
  const auto path = dir.path() / "events.jsonl";
  const auto moved = dir.path() / "events.1.jsonl";
  EventRecorder recorder(path);
  recorder.record("before");
  std::filesystem::rename(path, moved);
  std::ofstream(path) << "put in its place\n";
  recorder.record("after");
  auto texts = readLines(moved);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(texts[1]).at("event"), "after");
  EXPECT_EQ(readLines(path), std::vector<std::string>{"put in its place"});
}

// A recording path may name a FIFO (by mistake or by another program's doing):
// the host neither waits there for a reader nor feeds one. Should the recorder
// wait, the test opens the other end itself, so that it reports the fault rather
// than hanging.
TEST(EventRecorder, AFifoAtThePathIsNeitherWaitedForNorWrittenTo) {
  test::TemporaryDirectory dir;
  auto fifo = dir.path() / "events.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto constructing = std::async(std::launch::async, [&fifo] { return std::make_unique<EventRecorder>(fifo); });
  bool waited = constructing.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto recorder = constructing.get();
  EXPECT_FALSE(waited) << "the recorder waited for a reader of the FIFO";

  recorder->record("never written");
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "a record went into the FIFO";
  ::close(reader);
}

}  // namespace
}  // namespace vemora
