/*
 * Tests the clipboard service over a fake pasteboard that shares the event recording file with the
 * service's recorder, so each pasteboard call notes how many recorded lines already exist. The
 * fixture runs getText as a coroutine on the IO thread pool and turns an operationFailed HostError
 * into its message, so each call yields one variant to compare. The cases show that text within
 * maxBytes comes back whole and longer text fails rather than being cut. They also show that a
 * clipboard without text reads as an empty optional even at a negative limit, and that every get
 * or set records its line before the pasteboard is touched.
 */
#include "MacHostPlatform/MacClipboardService.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Base/HostError.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// A clipboard holding one optional text, which notes how many lines the recording
// had when it was touched.
class FakePasteboard : public MacPasteboard {
 public:
  // The recording path lets each touch count the lines the service's recorder has already written
  // to the same file.
  explicit FakePasteboard(std::filesystem::path recording) : recording_(std::move(recording)) {}

  // The line count is taken before returning the contents, so a test can prove the service's event
  // was on disk before the read; the requested byte limit is kept so tests can check how the
  // service clamps it.
  asio::awaitable<std::optional<std::string>> readString(std::uint64_t byteLimit) override {
    linesWhenTouched.push_back(test::recordedTexts(recording_).size());
    limits.push_back(byteLimit);
    co_return contents;
  }
  // The count is taken before the contents change, so an entry of 1 for the first set means its
  // line was already written.
  asio::awaitable<void> replaceWithString(std::string text) override {
    linesWhenTouched.push_back(test::recordedTexts(recording_).size());
    contents = std::move(text);
    co_return;
  }

  // Tests assign this directly before each call; nullopt stands for a clipboard holding no text at
  // all, as distinct from an empty string.
  std::optional<std::string> contents;
  std::vector<std::size_t> linesWhenTouched;
  std::vector<std::uint64_t> limits;

 private:
  std::filesystem::path recording_;
};

class MacClipboardServiceTest : public ::testing::Test {
 protected:
  // The text read, or the error's message.
  std::variant<std::optional<std::string>, std::string> get(std::int64_t maxBytes) {
    // pool.run blocks until the coroutine finishes and hands back its value, so each get is a
    // synchronous call from the test's view.
    return pool.run([&]() -> asio::awaitable<std::variant<std::optional<std::string>, std::string>> {
      try {
        co_return co_await service.getText(maxBytes);
      } catch (const HostError& error) {
        // A HostError of any other kind still returns its message, but it also fails the test
        // here.
        EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
        co_return error.message();
      }
    });
  }

  test::TemporaryDirectory directory;
  // Members are initialised in declaration order, so directory must come before recording, and
  // recording before the recorder and pasteboard that both point at it.
  std::filesystem::path recording = directory.path() / "events.jsonl";
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(recording);
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(recording);
  MacClipboardService service{recorder, pasteboard};
  test::IoThreadPool pool;
};

// Limits count bytes, not characters: "caf\xc3\xa9" is 5 bytes because the last character takes
// two, so it passes at 5 and fails at 4. An empty string fails at -1 because 0 exceeds -1. A
// clipboard without text succeeds even at -1, since there is nothing to measure.
TEST_F(MacClipboardServiceTest, ReturnsTheWholeTextWithinTheLimitAndFailsBeyondItNeverCutting) {
  using Result = std::variant<std::optional<std::string>, std::string>;
  struct Case {
    std::optional<std::string> contents;
    std::int64_t maxBytes;
    Result expected;
  };
  const std::vector<Case> cases = {
      {"0123456789", 10, std::optional<std::string>("0123456789")},
      {"0123456789a", 10, std::string("Clipboard text exceeds 10 bytes.")},
      {"caf\xc3\xa9", 5, std::optional<std::string>("caf\xc3\xa9")},
      {"caf\xc3\xa9", 4, std::string("Clipboard text exceeds 4 bytes.")},
      {"", 0, std::optional<std::string>("")},
      {"a", 0, std::string("Clipboard text exceeds 0 bytes.")},
      {"", -1, std::string("Clipboard text exceeds -1 bytes.")},
      {std::nullopt, -1, std::optional<std::string>()},
      {std::nullopt, 262144, std::optional<std::string>()},
  };
  std::vector<std::string> expectedEvents;
  std::vector<std::uint64_t> expectedLimits;
  for (const auto& c : cases) {
    pasteboard->contents = c.contents;
    EXPECT_EQ(get(c.maxBytes), c.expected) << c.contents.value_or("(none)") << " max " << c.maxBytes;
    // Every call records its requested maximum, whether or not the read then fails.
    expectedEvents.push_back("clipboard.get:max=" + std::to_string(c.maxBytes));
    // A negative maximum reaches the pasteboard as 0, so -1 becomes 0, while 262144 passes through
    // unchanged.
    expectedLimits.push_back(static_cast<std::uint64_t>(std::max<std::int64_t>(c.maxBytes, 0)));
  }
  EXPECT_EQ(test::recordedTexts(recording), expectedEvents);
  EXPECT_EQ(pasteboard->limits, expectedLimits) << "the clipboard is read no further than the limit needs";
  // Each line was on disk before the clipboard was read, also for the reads that failed.
  for (std::size_t i = 0; i < pasteboard->linesWhenTouched.size(); ++i)
    EXPECT_EQ(pasteboard->linesWhenTouched[i], i + 1);
}

// Sizes are recorded in UTF-8 bytes: "\xc3\xa9t\xc3\xa9" is 2+1+2 = 5 bytes, even though it is
// three characters.
TEST_F(MacClipboardServiceTest, SetReplacesTheTextAndRecordsItsSizeFirst) {
  pasteboard->contents = "old";
  pool.run([&]() -> asio::awaitable<void> {
    co_await service.setText("abc");
    co_await service.setText("\xc3\xa9t\xc3\xa9");
    co_await service.setText("");
  });
  // Setting the empty string still replaces "old", so an empty text is not skipped.
  EXPECT_EQ(pasteboard->contents, "");
  EXPECT_EQ(test::recordedTexts(recording),
            (std::vector<std::string>{"clipboard.set:bytes=3", "clipboard.set:bytes=5", "clipboard.set:bytes=0"}));
  // Each line was on disk before the clipboard was touched.
  EXPECT_EQ(pasteboard->linesWhenTouched, (std::vector<std::size_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vemora
