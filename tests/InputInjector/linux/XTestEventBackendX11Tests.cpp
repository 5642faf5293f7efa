// The injector over XTest on a real X server, read back from the server the way the
// user's applications see it: the pointer position, key and button events in a
// window, the keys the server holds down and its keyboard map.
#include <gtest/gtest.h>

#include "InputInjector/linux/XTestEventBackend.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "InputInjector/InputInjector.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/IoThreadPool.hpp"
#include "support/X11KeyboardMap.hpp"
#include "support/X11TestWindow.hpp"

extern char** environ;

namespace vemora {
namespace {

using Strings = std::vector<std::string>;

#define SKIP_WITHOUT_X11()                               \
  if (auto missing = test::missingX11Display()) {        \
    if (test::testDesktopRequired()) FAIL() << *missing; \
    GTEST_SKIP() << *missing;                            \
  }

class XTestInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X11();
    window = std::make_unique<test::X11TestWindow>();
    injector = std::make_unique<InputInjector>(
        false, [this](LogSeverity, const std::string& line) { lines.push_back(line); }, &XTestEventBackend::open);
  }
  void TearDown() override {
    injector.reset();
    window.reset();
  }

  template <class Request>
  void perform(Request request) {
    pool.run(request);
  }

  // A move is flushed, not awaited: the test's own connection may ask the server
  // before the server has read the move from the injector's.
  ::testing::AssertionResult pointerReaches(std::pair<int, int> target) {
    if (window->waitFor([&] { return window->pointer() == target; })) return ::testing::AssertionSuccess();
    auto [x, y] = window->pointer();
    return ::testing::AssertionFailure() << "the pointer stays at (" << x << ", " << y << ")";
  }

  std::unique_ptr<test::X11TestWindow> window;
  Strings lines;  // written on the injector's queue
  std::unique_ptr<InputInjector> injector;
  test::IoThreadPool pool{1};
};

TEST_F(XTestInjectorTest, ThePointerGoesToAbsoluteTargetsKeptOnTheScreen) {
  window->warpPointer(100, 100);
  perform([&] { return injector->MoveMouseRelative(37, -12); });
  EXPECT_TRUE(pointerReaches(std::make_pair(137, 88)));
  // XTest's own relative motion would wrap at 16 bits and land elsewhere.
  perform([&] { return injector->MoveMouseRelative(100000, 100000); });
  EXPECT_TRUE(pointerReaches(std::make_pair(window->width() - 1, window->height() - 1)));
  perform([&] { return injector->MoveMouseRelative(-100000, -100000); });
  EXPECT_TRUE(pointerReaches(std::make_pair(0, 0)));

  perform([&] { return injector->MouseDrag(MouseButton::Left, 20, -30); });
  EXPECT_TRUE(pointerReaches(std::make_pair(20, 0)));
  window->drain();
  EXPECT_EQ(window->buttonPresses, std::vector<unsigned>{1});
  EXPECT_EQ(window->buttonReleases, std::vector<unsigned>{1});
  EXPECT_TRUE(lines.empty());
}

TEST_F(XTestInjectorTest, KeysArriveAsTheirKeysymsWithHeldModifiersApplied) {
  perform([&] { return injector->KeyDown(0, {KeyModifiers::Shift}); });
  perform([&] { return injector->KeyUp(0, {KeyModifiers::Shift}); });
  perform([&] { return injector->KeyDown(116, {}); });
  perform([&] { return injector->KeyUp(116, {}); });
  perform([&] { return injector->MediaKeyPress(MediaKey::VolumeUp); });
  window->drain();
  EXPECT_EQ(window->typed, "A");
  EXPECT_EQ(window->keyPresses, (std::vector<KeySym>{XK_Shift_L, XK_a, XK_Prior, XF86XK_AudioRaiseVolume}));
  EXPECT_EQ(window->keyReleases, (std::vector<KeySym>{XK_a, XK_Shift_L, XK_Prior, XF86XK_AudioRaiseVolume}));

  perform([&] { return injector->KeyDown(300, {}); });
  EXPECT_EQ(lines, Strings{"CGEvent injection failed: key-down:300"});
}

// The window reads keys while they are typed, as a client would; once the injector is
// gone the keyboard map is as it was.
TEST_F(XTestInjectorTest, TextArrivesWholeAndTheKeyboardMapIsRestored) {
  test::KeyboardMapRows before = test::keyboardMap(window->display());
  const std::string expected = "\u00e9\U0001F600\u20ac";
  auto typing = asio::co_spawn(pool.executor(), injector->TextInput(u"\u00e9\U0001F600\u20ac"), asio::use_future);
  EXPECT_TRUE(window->waitFor([&] { return window->typed.size() >= expected.size(); }));
  typing.get();
  EXPECT_EQ(window->typed, expected);
  EXPECT_TRUE(lines.empty());

  // Characters of the keyboard and off it, mixed.
  window->typed.clear();
  const std::u16string pangram =
      u"Zw\u00f6lf Boxk\u00e4mpfer jagen Viktor quer \u00fcber den gro\u00dfen Sylter Deich.";
  const std::string pangramText =
      "Zw\u00f6lf Boxk\u00e4mpfer jagen Viktor quer \u00fcber den gro\u00dfen Sylter Deich.";
  auto typingMore = asio::co_spawn(pool.executor(), injector->TextInput(pangram), asio::use_future);
  EXPECT_TRUE(window->waitFor([&] { return window->typed.size() >= pangramText.size(); }));
  typingMore.get();
  EXPECT_EQ(window->typed, pangramText);

  // A surrogate without its partner types nothing.
  perform([&] {
    return injector->TextInput(
        u"\xD83D"
        u"x");
  });
  perform([&] { return injector->TextInput(u"\xDE00"); });
  EXPECT_EQ(lines, (Strings{"CGEvent injection failed: text-input", "CGEvent injection failed: text-input"}));
  window->drain();
  EXPECT_EQ(window->typed, pangramText);

  injector.reset();
  EXPECT_TRUE(test::keyboardMap(window->display()) == before);
}

// The server's pointer acceleration, restored when the test ends.
class PointerAcceleration {
 public:
  explicit PointerAcceleration(Display* display) : display_(display) {
    XGetPointerControl(display_, &numerator_, &denominator_, &threshold_);
  }
  ~PointerAcceleration() {
    XChangePointerControl(display_, True, True, numerator_, denominator_, threshold_);
    XSync(display_, False);
  }
  void set(int numerator, int denominator, int threshold) {
    XChangePointerControl(display_, True, True, numerator, denominator, threshold);
    XSync(display_, False);
  }

 private:
  Display* display_;
  int numerator_ = 0;
  int denominator_ = 0;
  int threshold_ = 0;
};

// A RandR monitor that takes the screen's first output from the monitor the server
// made for it, so that the monitors cover less than the screen; deleted again at
// the end.
class NarrowMonitor {
 public:
  NarrowMonitor(Display* display, int width, int height)
      : display_(display), name_(XInternAtom(display, "VEMORA_NARROW", False)) {
    Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 1);
    monitor->name = name_;
    monitor->x = 0;
    monitor->y = 0;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display_, root, monitor);
    XRRFreeMonitors(monitor);
    XRRFreeScreenResources(resources);
    XSync(display_, False);
  }
  ~NarrowMonitor() {
    XRRDeleteMonitor(display_, DefaultRootWindow(display_), name_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Atom name_;
};

// A move asks the server nothing: the pointer still lands exactly on its target,
// unaccelerated, and the clamp follows the monitors as RandR announces them.
TEST_F(XTestInjectorTest, MovesLandExactlyUnacceleratedWithinTheMonitorsOfTheMoment) {
  PointerAcceleration acceleration(window->display());
  acceleration.set(10, 1, 1);
  window->warpPointer(100, 100);
  perform([&] { return injector->MoveMouseRelative(40, -30); });
  EXPECT_TRUE(pointerReaches(std::make_pair(140, 70)));
  perform([&] { return injector->MoveMouseRelative(3, 2); });
  EXPECT_TRUE(pointerReaches(std::make_pair(143, 72)));
  // Moved meanwhile by someone else: the next move starts from there.
  window->warpPointer(500, 400);
  perform([&] { return injector->MoveMouseRelative(-1, 1); });
  EXPECT_TRUE(pointerReaches(std::make_pair(499, 401)));

  // A monitor set or deleted reaches the injector as an event of its own: the
  // clamped move, which lands where it lands however often it is made, is made
  // again until the injector has taken the event in.
  auto clampedMoveLandsAt = [&](std::pair<int, int> corner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      perform([&] { return injector->MoveMouseRelative(100000, 100000); });
      if (window->pointer() == corner) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };
  {
    NarrowMonitor half(window->display(), window->width() / 2, window->height() / 2);
    EXPECT_TRUE(clampedMoveLandsAt({window->width() / 2 - 1, window->height() / 2 - 1})) << "within the monitor";
    perform([&] { return injector->MoveMouseRelative(-5, -7); });
    EXPECT_TRUE(pointerReaches(std::make_pair(window->width() / 2 - 6, window->height() / 2 - 8)));
    perform([&] { return injector->MouseDrag(MouseButton::Left, 100000, 0); });
    EXPECT_TRUE(pointerReaches(std::make_pair(window->width() / 2 - 1, window->height() / 2 - 8)));
  }
  EXPECT_TRUE(clampedMoveLandsAt({window->width() - 1, window->height() - 1})) << "within the screen again";
  EXPECT_TRUE(lines.empty());
}

std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A character the keyboard has goes on its own key, with Shift and the third-level
// shift where its level needs them: typing it leaves the keyboard map alone. (The
// test display's US layout has the broken bar on the fourth level of the key
// beside the left Shift.)
TEST_F(XTestInjectorTest, CharactersOnTheKeyboardLeaveTheMapAlone) {
  test::KeyboardMapChanges changes;
  const std::string ascii = "The quick brown fox, 12 JUMPS! ~`@#$%^&*()_+-=[]{}|\\:;\"'<>,.?/\tend";
  perform([&] { return injector->TextInput(utf16(ascii) + u"\u00a6"); });
  EXPECT_TRUE(window->waitFor([&] { return window->typed == ascii + "\u00a6"; })) << window->typed;
  EXPECT_EQ(changes.take(), 0u);
  EXPECT_TRUE(lines.empty());
}

// Whatever Caps Lock and a Shift the phone holds down say, a text arrives as it
// was sent: a character whose own key cannot give it in that state goes on a
// spare keycode, whose character neither changes.
TEST_F(XTestInjectorTest, TextArrivesAsSentWhateverCapsLockOrAShiftThePhoneHolds) {
  Display* display = window->display();
  auto capsLockKey = [&] {
    perform([&] { return injector->KeyDown(57, {}); });
    perform([&] { return injector->KeyUp(57, {}); });
  };
  auto shiftDown = [&] { perform([&] { return injector->KeyDown(56, {}); }); };
  auto shiftUp = [&] { perform([&] { return injector->KeyUp(56, {}); }); };
  auto locked = [&] {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  };
  const struct {
    const char* name;
    std::function<void()> before;
    std::function<void()> after;
    bool capsLock;
  } cases[] = {
      {"Caps Lock on", capsLockKey, capsLockKey, true},
      {"Shift held", shiftDown, shiftUp, false},
      {"Caps Lock on and Shift held", [&] { capsLockKey(), shiftDown(); }, [&] { shiftUp(), capsLockKey(); }, true},
  };
  const std::u16string text = u"Hello, World! 1+1=2 \u00e9\u00c9\u20ac";
  const std::string expected = "Hello, World! 1+1=2 \u00e9\u00c9\u20ac";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_EQ(locked(), c.capsLock);
    window->drain();
    window->typed.clear();
    perform([&] { return injector->TextInput(text); });
    EXPECT_TRUE(window->waitFor([&] { return window->typed == expected; })) << window->typed;
    c.after();
    EXPECT_FALSE(locked());
  }
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
  XSync(display, False);
  EXPECT_TRUE(lines.empty());
}

// Every change of the map makes every program read the keyboard again: the spare
// keycodes are lent in one change and given back in another, however many
// characters. With more different characters than spare keycodes, each new lending
// keeps the characters needed soonest, and none is lost across the changes.
TEST_F(XTestInjectorTest, SpareKeycodesAreLentAndGivenBackManyAtATime) {
  test::KeyboardMapChanges changes;
  const int spare = test::emptyKeycodes(window->display());
  const std::u16string few = u"\u00e9\u20ac\u00df\u03b1\u0436 \u0436\u03b1\u00df\u20ac\u00e9";
  const std::string fewText = "\u00e9\u20ac\u00df\u03b1\u0436 \u0436\u03b1\u00df\u20ac\u00e9";
  perform([&] { return injector->TextInput(few); });
  EXPECT_TRUE(window->waitFor([&] { return window->typed == fewText; })) << window->typed;
  EXPECT_TRUE(window->waitFor([&] { return test::emptyKeycodes(window->display()) == spare; }));
  EXPECT_EQ(changes.take(), 2u);

  // 200 characters drawn from 20 Greek and 20 Cyrillic letters.
  std::minstd_rand random(40);
  std::u16string many;
  std::string manyText;
  for (int i = 0; i < 200; ++i) {
    auto offset = static_cast<char16_t>(random() % 40);
    char16_t letter =
        offset < 20 ? static_cast<char16_t>(u'\u03B1' + offset) : static_cast<char16_t>(u'\u0430' + offset - 20);
    many += letter;
    manyText += static_cast<char>(0xC0 | (letter >> 6));
    manyText += static_cast<char>(0x80 | (letter & 0x3F));
  }
  window->typed.clear();
  auto typing = asio::co_spawn(pool.executor(), injector->TextInput(many), asio::use_future);
  EXPECT_TRUE(window->waitFor([&] { return window->typed.size() >= manyText.size(); }, std::chrono::seconds(20)));
  typing.get();
  EXPECT_EQ(window->typed, manyText);
  EXPECT_TRUE(window->waitFor([&] { return test::emptyKeycodes(window->display()) == spare; }));
  std::size_t changed = changes.take();
  std::printf("200 characters from 40 off the keyboard changed the map %zu times.\n", changed);
  EXPECT_LE(changed, 10u);
  EXPECT_TRUE(lines.empty());
}

// What a run killed while typing leaves behind: keycodes that carry characters,
// recorded as lent, with no live injector holding the marker.
class Leftovers {
 public:
  static constexpr const char* kRecordName = "_VEMORA_LENT_KEYCODES";

  explicit Leftovers(Display* observer) : spare(test::keyboardMap(observer).emptyKeycodes()), observer_(observer) {}
  ~Leftovers() {
    for (KeyCode keycode : spare) write(keycode, {NoSymbol, NoSymbol});
  }

  // Maps `keycode` as `row` says.
  void write(KeyCode keycode, std::vector<KeySym> row) {
    XChangeKeyboardMapping(observer_, keycode, static_cast<int>(row.size()), row.data(), 1);
    XSync(observer_, False);
  }
  void record(std::vector<KeyCode> keycodes) {
    Atom atom = XInternAtom(observer_, kRecordName, False);
    XChangeProperty(observer_, DefaultRootWindow(observer_), atom, XA_CARDINAL, 8, PropModeReplace, keycodes.data(),
                    static_cast<int>(keycodes.size()));
    XSync(observer_, False);
  }
  std::vector<KeySym> row(KeyCode keycode) const {
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(observer_, keycode, 1, &perKeycode);
    std::vector<KeySym> result(keysyms, keysyms + perKeycode);
    XFree(keysyms);
    while (!result.empty() && result.back() == NoSymbol) result.pop_back();
    return result;
  }

  std::vector<KeyCode> spare;

 private:
  Display* observer_;
};

// Keycodes that a killed run lent stay mapped; with every spare keycode taken, the
// next host could type no character off the keyboard. A start gives back those
// recorded as lent that carry a character in the form the injector writes, and
// nothing else, and only while no live injector has keycodes out.
TEST_F(XTestInjectorTest, AStartGivesBackOnlyWhatAKilledRunLeft) {
  injector.reset();
  Leftovers leftovers(window->display());
  ASSERT_GE(leftovers.spare.size(), 4u);
  const KeyCode euro = leftovers.spare[0];
  const KeyCode wideE = leftovers.spare[1];
  const KeyCode borrowed = leftovers.spare[2];
  const KeyCode unrecorded = leftovers.spare[3];
  leftovers.write(euro, {0x10020AC, 0x10020AC});
  leftovers.write(wideE, {0x1000115, 0x1000115});
  // Another program's borrowing: two levels that differ.
  leftovers.write(borrowed, {XK_odiaeresis, XK_Odiaeresis});
  // Laid out like a lent keycode, but never lent: a key of the layout.
  leftovers.write(unrecorded, {0x10006AF, 0x10006AF});
  leftovers.record({euro, wideE, borrowed});

  {
    // A live injector with keycodes out holds the marker: its keycodes are in use.
    DisplayOwner live(XOpenDisplay(nullptr));
    ASSERT_TRUE(live);
    Window owner = XCreateSimpleWindow(live.get(), DefaultRootWindow(live.get()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(live.get(), XInternAtom(live.get(), Leftovers::kRecordName, False), owner, CurrentTime);
    XSync(live.get(), False);
    InputInjector starting(
        false, [this](LogSeverity, const std::string& line) { lines.push_back(line); }, &XTestEventBackend::open);
    EXPECT_EQ(leftovers.row(euro).at(0), 0x10020ACu);
    EXPECT_EQ(leftovers.row(wideE).at(0), 0x1000115u);
  }

  // Once it has gone, the next start takes back what it left.
  Atom marker = XInternAtom(window->display(), Leftovers::kRecordName, False);
  ASSERT_TRUE(window->waitFor([&] { return XGetSelectionOwner(window->display(), marker) == None; }));
  injector = std::make_unique<InputInjector>(
      false, [this](LogSeverity, const std::string& line) { lines.push_back(line); }, &XTestEventBackend::open);
  EXPECT_TRUE(leftovers.row(euro).empty());
  EXPECT_TRUE(leftovers.row(wideE).empty());
  EXPECT_EQ(leftovers.row(borrowed).at(1), XK_Odiaeresis);
  EXPECT_EQ(leftovers.row(unrecorded).at(0), 0x10006AFu);

  perform([&] { return injector->TextInput(u"\u20ac\u0115"); });
  EXPECT_TRUE(window->waitFor([&] { return window->typed == "\u20ac\u0115"; })) << window->typed;
  EXPECT_TRUE(lines.empty());
}

TEST_F(XTestInjectorTest, ASaturatedScrollPostsOnlyTheCapOfWheelClicks) {
  window->warpPointer(window->width() / 2, window->height() / 2);
  auto start = std::chrono::steady_clock::now();
  perform([&] { return injector->ScrollVertical(std::int64_t{1} << 31); });
  perform([&] { return injector->ScrollHorizontal(-(std::int64_t{1} << 31)); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  window->drain();
  auto cap = static_cast<std::size_t>(WheelAccumulator::kMaxClicksPerRequest);
  std::vector<unsigned> expected(cap, 4);
  expected.insert(expected.end(), cap, 7);
  EXPECT_EQ(window->buttonPresses, expected);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(XTestInjectorTest, HeldKeysAndButtonsAreReleasedInReverseOnRequestAndAtTeardown) {
  perform([&] { return injector->KeyDown(0, {KeyModifiers::Shift}); });
  perform([&] { return injector->MouseDown(MouseButton::Right); });
  EXPECT_EQ(window->keysDown().size(), 2u);
  EXPECT_EQ(window->pointerButtons(), static_cast<unsigned>(Button3Mask));
  perform([&] { return injector->ReleaseHeldInput(); });
  EXPECT_TRUE(window->keysDown().empty());
  EXPECT_EQ(window->pointerButtons(), 0u);
  window->drain();
  EXPECT_EQ(window->keyReleases, (std::vector<KeySym>{XK_a, XK_Shift_L}));
  EXPECT_EQ(window->buttonReleases, std::vector<unsigned>{3});

  perform([&] { return injector->KeyDown(36, {KeyModifiers::Control}); });
  perform([&] { return injector->MouseDown(MouseButton::Left); });
  injector.reset();
  EXPECT_TRUE(window->keysDown().empty());
  EXPECT_EQ(window->pointerButtons(), 0u);
}

std::vector<std::uint8_t> settingsBlock(std::int32_t doubleClickMilliseconds) {
  std::string name = "Net/DoubleClickTime";  // 19 bytes, padded to 20
  std::vector<std::uint8_t> block = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(name.size()),
                                     0};
  block.insert(block.end(), name.begin(), name.end());
  block.push_back(0);
  block.insert(block.end(), {1, 0, 0, 0});
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(doubleClickMilliseconds >> (8 * i)));
  return block;
}

TEST(XTestEventBackendX11, TheDoubleClickIntervalComesFromTheSettingsManagerElseHalfASecond) {
  SKIP_WITHOUT_X11();
  test::X11TestWindow manager;
  Display* display = manager.display();
  std::string selectionName = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  Atom selection = XInternAtom(display, selectionName.c_str(), False);
  if (XGetSelectionOwner(display, selection) != None) GTEST_SKIP() << "a settings manager runs on this display";
  asio::io_context context;
  auto backend = XTestEventBackend::open(context.get_executor());
  EXPECT_EQ(backend->doubleClickInterval(), 0.5);

  Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  auto block = settingsBlock(250);
  XChangeProperty(display, manager.window(), settings, settings, 8, PropModeReplace, block.data(),
                  static_cast<int>(block.size()));
  XSetSelectionOwner(display, selection, manager.window(), CurrentTime);
  XSync(display, False);
  EXPECT_EQ(backend->doubleClickInterval(), 0.25);
  XSetSelectionOwner(display, selection, None, CurrentTime);
  XSync(display, False);
}

// Xlib's default reaction to a server that goes away is to end the process.
TEST(XTestEventBackendX11, ALostServerFailsEachRequestWithoutEndingTheProcess) {
  SKIP_WITHOUT_X11();
  test::PrivateDisplay server;
  ASSERT_TRUE(server.answering());
  std::string previousDisplay = std::getenv("DISPLAY");
  ::setenv("DISPLAY", server.name().c_str(), 1);
  Strings lines;
  auto injector = std::make_unique<InputInjector>(
      false, [&](LogSeverity, const std::string& line) { lines.push_back(line); }, &XTestEventBackend::open);
  ::setenv("DISPLAY", previousDisplay.c_str(), 1);
  test::IoThreadPool pool{1};
  auto move = [&] { return injector->MoveMouseRelative(1, 1); };
  pool.run(move);
  EXPECT_TRUE(lines.empty());

  server.stop();
  pool.run(move);
  pool.run([&] { return injector->KeyDown(0, {}); });
  pool.run([&] { return injector->TextInput(u"x"); });
  EXPECT_EQ(lines, (Strings{"CGEvent injection failed: move", "CGEvent injection failed: key-down:0",
                            "CGEvent injection failed: text-input"}));
  injector.reset();
}

// The permission is the display itself: one that opens and takes synthetic input.
TEST(XTestEventBackendX11, InputIsPermittedExactlyOnADisplayThatTakesSyntheticInput) {
  SKIP_WITHOUT_X11();
  test::PrivateDisplay withoutXTest("640x480x24", {"-extension", "XTEST"});
  ASSERT_TRUE(withoutXTest.answering());
  const std::string testDesktop = std::getenv("DISPLAY");
  struct Case {
    const char* display;  // null: DISPLAY unset
    bool permitted;
  };
  const Case cases[] = {
      {testDesktop.c_str(), true},
      {nullptr, false},
      {":239", false},  // no server there
      {withoutXTest.name().c_str(), false},
  };
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X239"));
  for (const Case& check : cases) {
    test::ScopedEnvironment environment;
    if (check.display != nullptr) {
      environment.set("DISPLAY", check.display);
    } else {
      environment.unset("DISPLAY");
    }
    SCOPED_TRACE(check.display != nullptr ? check.display : "(unset)");
    EXPECT_EQ(InputInjector::HasAccessibilityPermission(), check.permitted);
    EXPECT_EQ(InputInjector::RequestAccessibilityPermission(true), check.permitted);
    EXPECT_EQ(InputInjector::RequestAccessibilityPermission(false), check.permitted);
  }
}

}  // namespace
}  // namespace vemora
