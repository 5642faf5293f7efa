// Typing on a desktop: 500 ASCII characters through the host's injector, beside
// its floors in the same run, a plain XTest typing loop and `xdotool type --delay
// 0`; and 200 characters drawn from 40 that no key of the keyboard carries, typed
// on spare keycodes. A window that holds the focus reads every text back; each
// benchmark reports how many texts arrived whole ("correct", a share) and the
// keyboard map changes each text cost ("map_changes"). Needs the X display that
// DISPLAY names: bench/desktop-benchmarks.sh runs them on a test desktop.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "InputInjector/InputInjector.hpp"
#include "support/IoThreadPool.hpp"
// Last: X11's macros break the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "DesktopBenchSupport.hpp"

extern char** environ;

namespace vemora::bench {
namespace {

// Letters of both cases, digits, punctuation and spaces, all on a US keyboard.
std::string asciiText() {
  const std::string sentence = "The quick brown fox jumps over the lazy dog; Sphinx of black quartz, JUDGE MY VOW! ";
  const std::string figures = "0123456789 (a+b)*c=d/e-f ~`@#$%^&_[]{}|\\:\"'<>? ";
  std::string text;
  while (text.size() < 500) text += text.size() % 2 == 0 ? sentence : figures;
  return text.substr(0, 500);
}

std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string utf8(const std::u16string& text) {
  std::string result;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      result += static_cast<char>(unit);
    } else if (unit < 0x800) {
      result += static_cast<char>(0xC0 | (unit >> 6));
      result += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      result += static_cast<char>(0xE0 | (unit >> 12));
      result += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return result;
}

// 200 characters drawn from 20 Greek and 20 Cyrillic small letters.
std::u16string foreignText(std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 39);
  std::u16string text;
  for (int i = 0; i < 200; ++i) {
    int offset = pick(random);
    text += offset < 20 ? static_cast<char16_t>(u'\u03B1' + offset) : static_cast<char16_t>(u'\u0430' + offset - 20);
  }
  return text;
}

// Counts, per text, whether it arrived whole and the map changes it caused.
class TypingTally {
 public:
  void add(bool correct, std::size_t mapChanges) {
    ++texts_;
    correct_ += correct ? 1 : 0;
    mapChanges_ += mapChanges;
  }
  void report(benchmark::State& state) const {
    if (texts_ == 0) return;
    state.counters["correct"] = static_cast<double>(correct_) / static_cast<double>(texts_);
    state.counters["map_changes"] = static_cast<double>(mapChanges_) / static_cast<double>(texts_);
  }

 private:
  std::size_t texts_ = 0;
  std::size_t correct_ = 0;
  std::size_t mapChanges_ = 0;
};

void BM_TypeAsciiThroughInjector(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  TypedTextReader reader;
  test::KeyboardMapChanges changes;
  InputInjector injector(false, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  test::IoThreadPool pool{1};
  const std::string text = asciiText();
  const std::u16string typed = utf16(text);
  TypingTally tally;
  for (auto _ : state) {
    pool.run([&] { return injector.TextInput(typed); });
    state.PauseTiming();
    bool whole = reader.take(text.size()) == text;
    tally.add(whole, changes.take());
    state.ResumeTiming();
  }
  tally.report(state);
}

// The least a typing program does: each character's key, with Shift where its
// second level holds it, and one wait for the server at the end.
void BM_FloorXTestTypingLoop(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  TypedTextReader reader;
  test::KeyboardMapChanges changes;
  Display* display = changes.display();
  const std::string text = asciiText();
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  struct Stroke {
    KeyCode keycode;
    bool shifted;
  };
  std::vector<Stroke> strokes;
  for (char character : text) {
    KeyCode keycode = XKeysymToKeycode(display, static_cast<KeySym>(character));
    strokes.push_back({keycode, XkbKeycodeToKeysym(display, keycode, 0, 0) != static_cast<KeySym>(character)});
  }
  TypingTally tally;
  for (auto _ : state) {
    for (const Stroke& stroke : strokes) {
      if (stroke.shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
      XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
      if (stroke.shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    XSync(display, False);
    state.PauseTiming();
    bool whole = reader.take(text.size()) == text;
    tally.add(whole, changes.take());
    state.ResumeTiming();
  }
  tally.report(state);
}

// A whole `xdotool type --delay 0` process per text, as a user would run it.
void BM_FloorXdotoolType(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  TypedTextReader reader;
  test::KeyboardMapChanges changes;
  std::string text = asciiText();
  std::vector<std::string> words = {"xdotool", "type", "--delay", "0", text};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  TypingTally tally;
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("xdotool cannot be started");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.PauseTiming();
    bool whole = reader.take(text.size()) == text;
    tally.add(whole, changes.take());
    state.ResumeTiming();
  }
  tally.report(state);
}

// Characters off the keyboard: the spare keycodes are lent and given back, and the
// text is only done once they are all empty again. A different text each time.
void BM_TypeForeignThroughInjector(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  TypedTextReader reader;
  test::KeyboardMapChanges changes;
  const int spare = test::emptyKeycodes(changes.display());
  InputInjector injector(false, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  test::IoThreadPool pool{1};
  // Another text at each repetition.
  static std::mt19937 random(40);
  TypingTally tally;
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string text = foreignText(random);
    state.ResumeTiming();
    pool.run([&] { return injector.TextInput(text); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::emptyKeycodes(changes.display()) != spare && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();
    bool whole = reader.take(text.size()) == utf8(text);
    tally.add(whole, changes.take());
    state.ResumeTiming();
  }
  tally.report(state);
}

BENCHMARK(BM_TypeAsciiThroughInjector)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorXTestTypingLoop)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorXdotoolType)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TypeForeignThroughInjector)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vemora::bench
