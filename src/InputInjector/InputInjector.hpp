#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "InputInjector/DisplayGeometry.hpp"
#include "InputInjector/EventBackend.hpp"
#include "InputInjector/InjectorTypes.hpp"

namespace vemora {

// Turns input requests into desktop events: which events, in which order, which
// buttons count as held, and when a click continues a double or triple click. Every
// request runs on one serial queue of its own, one after another in arrival order;
// the awaiting caller resumes on its own executor once the events are posted. A dry
// run posts nothing and logs one line per request instead. Nothing throws once built:
// a failed event ends its request with one line to the logger.
class InputInjector {
 public:
  // A text is typed in runs of at most this many characters (a surrogate pair is
  // one); between runs the typing may stop.
  static constexpr std::size_t kTextRunLength = 16;

  // Receives every dry-run line (info), unsupported request (warning) and failure
  // line (error), on the event queue.
  using Logger = std::function<void(LogSeverity, const std::string&)>;
  // Seconds on a clock that never jumps.
  using MonotonicTime = std::function<double()>;
  // Seconds; read afresh at every counted click.
  using DoubleClickInterval = std::function<double()>;
  // Runs on the event queue, which then owns the backend: a backend tied to its thread
  // (an X connection) is made, used and torn down there, and may schedule its own
  // work on the queue.
  using BackendFactory = std::function<std::unique_ptr<EventBackend>(asio::any_io_executor eventQueue)>;

  // Over the backend `makeBackend` makes (the platform services factory picks the
  // desktop's); an empty clock or interval takes the machine's monotonic clock and
  // the backend's double-click interval. Rethrows the factory's error.
  InputInjector(bool dryRun, Logger logger, BackendFactory makeBackend, MonotonicTime monotonicTime = {},
                DoubleClickInterval doubleClickInterval = {});
  // Lets the requests already queued finish (a text ends at its next run), then
  // tears the backend down on the queue.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Whether this process may post input to the desktop. The requests below never
  // ask: a backend that cannot post says so in its failure lines. Runs on the
  // caller's thread.
  static bool HasAccessibilityPermission();
  // The same answer; where the desktop grants input per application, `prompt`
  // would first ask the user to grant it. An X11 display has nothing to ask.
  static bool RequestAccessibilityPermission(bool prompt);

  // Read at the start of each request.
  std::atomic<bool> DryRun;

  asio::awaitable<void> MoveMouseRelative(std::int64_t dx, std::int64_t dy);
  // Pixels, saturated to 32 bits.
  asio::awaitable<void> ScrollVertical(std::int64_t pixels);
  asio::awaitable<void> ScrollHorizontal(std::int64_t pixels);
  asio::awaitable<void> MouseDown(MouseButton button);
  asio::awaitable<void> MouseUp(MouseButton button);
  // A count above 1 posts that many clicks at once; otherwise one click whose count
  // continues the previous click when it is quick and close enough.
  asio::awaitable<void> MouseClick(MouseButton button, int clickCount);
  asio::awaitable<void> MouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy);
  // Modifier keys down in the order Shift, Control, Alt, Meta, then the key.
  asio::awaitable<void> KeyDown(std::uint16_t code, KeyModifiers modifiers);
  // The key up, then the modifier keys in reverse order.
  asio::awaitable<void> KeyUp(std::uint16_t code, KeyModifiers modifiers);
  // One key press per UTF-16 code unit, in runs. Before each run the typing ends
  // if `task` is cancelled (the default one never is) or the injector is going
  // away; what was typed stays typed. Other requests wait for the whole text.
  asio::awaitable<void> TextInput(std::u16string text, TaskHandle task = {});
  asio::awaitable<void> MediaKeyPress(MediaKey key);
  // Lets go of every key and button still held down, for when the phone that pressed
  // them is gone; also in a dry run, in case earlier requests were real.
  asio::awaitable<void> ReleaseHeldInput();

 private:
  struct ClickRecord {
    MouseButton button;
    Point location;
    double timestamp;
    int state;
  };

  asio::awaitable<void> onEventQueue(std::function<void()> work);

  // The requests themselves, run on the event queue.
  void moveMouseRelative(std::int64_t dx, std::int64_t dy);
  void scroll(const std::string& label, std::int64_t vertical, std::int64_t horizontal);
  void mouseButton(MouseButton button, bool isDown);
  void mouseClick(MouseButton button, int clickCount);
  void explicitClick(MouseButton button, int count, const std::string& label);
  void countedClick(MouseButton button, const std::string& label);
  bool continuesClickSequence(MouseButton button, double now, const std::optional<Point>& position);
  void mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy);
  void key(std::uint16_t code, KeyModifiers modifiers, bool isDown);
  void textInput(const std::u16string& text, const TaskHandle& task);
  void mediaKeyPress(MediaKey key);

  void logDryRun(const std::string& label, std::size_t inputs);
  void logFailure(const std::string& label);
  void log(LogSeverity severity, const std::string& line);

  Logger logger_;
  std::unique_ptr<EventBackend> backend_;
  MonotonicTime monotonicTime_;
  DoubleClickInterval doubleClickInterval_;
  // Touched only on the event queue.
  std::set<MouseButton> pressedButtons_;
  std::optional<ClickRecord> clickSequence_;
  // Set by the destructor, so that a text being typed does not hold it up.
  std::atomic<bool> stopping_{false};
  // The serial event queue, the thread "vemora-inject". Last, so that it stops
  // (and runs the backend's teardown) before the rest goes.
  PlatformThread eventQueue_{"vemora-inject"};
};

}  // namespace vemora
