#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(EventRecorder, EscapesSoEveryRecordIsOneJsonObjectOnOneLine) {
  struct Case {
    std::string event;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
      {"two\nlines\r\ttab", R"(two\nlines\r\ttab)"},
      {std::string("bell\x01") + "\x7f", R"(bell\u0001\u007f)"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    std::string line = EventRecorder::line(1700000000123, c.event);
    EXPECT_EQ(line, "{\"ts\":1700000000123,\"event\":\"" + c.written + "\"}\n") << c.event;
    auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("event").get<std::string>(), c.event);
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

  // A file deleted while the host runs stays deleted.
  auto path = dir.path() / "events.jsonl";
  EventRecorder recorder(path);
  std::filesystem::remove(path);
  recorder.record("lost");
  EXPECT_FALSE(std::filesystem::exists(path));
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
