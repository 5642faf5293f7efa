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
#include "InputInjector/linux/XTestEventBackend.hpp"
#include "support/IoThreadPool.hpp"
// Last: X11's macros break the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Base/linux/XlibHandles.hpp"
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

// Types one text per iteration with `type(observer)`, which returns the text it
// typed, then reads what the focused window got: reports the share of texts that
// arrived whole and the keyboard map changes per text. `observer` is a display
// connection of the benchmark's own.
template <class Type>
void measureTexts(benchmark::State& state, Type type) {
  TypedTextReader reader;
  test::KeyboardMapChanges changes;
  std::size_t texts = 0;
  std::size_t whole = 0;
  std::size_t mapChanges = 0;
  for (auto _ : state) {
    std::string expected = type(changes.display());
    state.PauseTiming();
    ++texts;
    whole += reader.take(characterCount(expected)) == expected ? 1 : 0;
    mapChanges += changes.take();
    state.ResumeTiming();
  }
  if (texts == 0) return;
  state.counters["correct"] = static_cast<double>(whole) / static_cast<double>(texts);
  state.counters["map_changes"] = static_cast<double>(mapChanges) / static_cast<double>(texts);
}

void logLine(LogSeverity, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void BM_TypeAsciiThroughInjector(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  InputInjector injector(false, logLine, &XTestEventBackend::open);
  test::IoThreadPool pool{1};
  const std::string text = asciiText();
  measureTexts(state, [&](Display*) {
    pool.run([&] { return injector.TextInput(utf16(text)); });
    return text;
  });
}

// The least a typing program does: each character's key, with Shift where its
// second level holds it, and one wait for the server at the end.
void BM_FloorXTestTypingLoop(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  DisplayOwner connection(XOpenDisplay(nullptr));
  Display* display = connection.get();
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
  measureTexts(state, [&](Display*) {
    for (const Stroke& stroke : strokes) {
      if (stroke.shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
      XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
      if (stroke.shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    XSync(display, False);
    return text;
  });
}

// A whole `xdotool type --delay 0` process per text, as a user would run it.
void BM_FloorXdotoolType(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  std::string text = asciiText();
  std::vector<std::string> words = {"xdotool", "type", "--delay", "0", text};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  measureTexts(state, [&](Display*) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("xdotool cannot be started");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
  });
}

// Characters off the keyboard: the spare keycodes are lent and given back, and the
// text is only done once they are all empty again. Another text each time.
void BM_TypeForeignThroughInjector(benchmark::State& state) {
  if (!displayAvailable(state)) return;
  InputInjector injector(false, logLine, &XTestEventBackend::open);
  test::IoThreadPool pool{1};
  static std::mt19937 random(40);
  int spare = -1;
  measureTexts(state, [&](Display* display) {
    if (spare < 0) spare = test::emptyKeycodes(display);
    const std::u16string text = foreignText(random);
    pool.run([&] { return injector.TextInput(text); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::emptyKeycodes(display) != spare && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return utf8(text);
  });
}

BENCHMARK(BM_TypeAsciiThroughInjector)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorXTestTypingLoop)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorXdotoolType)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TypeForeignThroughInjector)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vemora::bench
