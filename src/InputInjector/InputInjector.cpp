#include "InputInjector/InputInjector.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <cmath>
#include <limits>
#include <vector>

#include "Base/Async/MonotonicClock.hpp"

namespace vemora {
namespace {

// How far apart two clicks may land and still count as one double or triple click.
constexpr double kClickRadius = 4.0;
constexpr int kMaxClickState = 3;

std::int32_t saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The key codes of the modifier keys, in the order they go down.
std::vector<std::uint16_t> modifierKeyCodes(KeyModifiers modifiers) {
  std::vector<std::uint16_t> codes;
  if (modifiers.contains(KeyModifiers::Shift)) codes.push_back(56);
  if (modifiers.contains(KeyModifiers::Control)) codes.push_back(59);
  if (modifiers.contains(KeyModifiers::Alt)) codes.push_back(58);
  if (modifiers.contains(KeyModifiers::Meta)) codes.push_back(55);
  return codes;
}

// Where the run that starts at `start` ends: after kTextRunLength characters,
// a surrogate pair counting as one and never split.
std::size_t textRunEnd(const std::u16string& text, std::size_t start) {
  std::size_t end = start;
  for (std::size_t characters = 0; end < text.size() && characters < InputInjector::kTextRunLength; ++characters) {
    bool pair = end + 1 < text.size() && isHighSurrogate(text[end]) && isLowSurrogate(text[end + 1]);
    end += pair ? 2 : 1;
  }
  return end;
}

double systemUptime() {
  static const SystemMonotonicClock clock;
  return static_cast<double>(clock.nowNanoseconds()) / 1e9;
}

}  // namespace

InputInjector::InputInjector(bool dryRun, Logger logger, BackendFactory makeBackend, MonotonicTime monotonicTime,
                             DoubleClickInterval doubleClickInterval)
    : DryRun(dryRun),
      logger_(std::move(logger)),
      monotonicTime_(monotonicTime ? std::move(monotonicTime) : MonotonicTime(systemUptime)),
      doubleClickInterval_(std::move(doubleClickInterval)) {
  auto build = [this, &makeBackend] { backend_ = makeBackend(eventQueue_.executor()); };
  asio::post(eventQueue_.executor(), asio::use_future(build)).get();
  if (!doubleClickInterval_) doubleClickInterval_ = [this] { return backend_->doubleClickInterval(); };
}

InputInjector::~InputInjector() {
  stopping_ = true;
  asio::post(eventQueue_.executor(), [this] { backend_.reset(); });
}

asio::awaitable<void> InputInjector::onEventQueue(std::function<void()> work) {
  co_await eventQueue_.run(std::move(work));
}

asio::awaitable<void> InputInjector::MoveMouseRelative(std::int64_t dx, std::int64_t dy) {
  return onEventQueue([this, dx, dy] { moveMouseRelative(dx, dy); });
}

asio::awaitable<void> InputInjector::ScrollVertical(std::int64_t pixels) {
  return onEventQueue([this, pixels] { scroll("scroll-vertical", pixels, 0); });
}

asio::awaitable<void> InputInjector::ScrollHorizontal(std::int64_t pixels) {
  return onEventQueue([this, pixels] { scroll("scroll-horizontal", 0, pixels); });
}

asio::awaitable<void> InputInjector::MouseDown(MouseButton button) {
  return onEventQueue([this, button] { mouseButton(button, true); });
}

asio::awaitable<void> InputInjector::MouseUp(MouseButton button) {
  return onEventQueue([this, button] { mouseButton(button, false); });
}

asio::awaitable<void> InputInjector::MouseClick(MouseButton button, int clickCount) {
  return onEventQueue([this, button, clickCount] { mouseClick(button, clickCount); });
}

asio::awaitable<void> InputInjector::MouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) {
  return onEventQueue([this, button, dx, dy] { mouseDrag(button, dx, dy); });
}

asio::awaitable<void> InputInjector::KeyDown(std::uint16_t code, KeyModifiers modifiers) {
  return onEventQueue([this, code, modifiers] { key(code, modifiers, true); });
}

asio::awaitable<void> InputInjector::KeyUp(std::uint16_t code, KeyModifiers modifiers) {
  return onEventQueue([this, code, modifiers] { key(code, modifiers, false); });
}

asio::awaitable<void> InputInjector::TextInput(std::u16string text, TaskHandle task) {
  return onEventQueue([this, text = std::move(text), task = std::move(task)] { textInput(text, task); });
}

asio::awaitable<void> InputInjector::MediaKeyPress(MediaKey key) {
  return onEventQueue([this, key] { mediaKeyPress(key); });
}

asio::awaitable<void> InputInjector::ReleaseHeldInput() {
  return onEventQueue([this] {
    backend_->releaseHeld();
    pressedButtons_.clear();
  });
}

void InputInjector::moveMouseRelative(std::int64_t dx, std::int64_t dy) {
  if (DryRun) return logDryRun("move", 1);
  std::optional<MouseButton> dragButton;
  if (!pressedButtons_.empty()) dragButton = *pressedButtons_.begin();
  if (!backend_->moveMouseRelative(dx, dy, dragButton)) logFailure("move");
}

void InputInjector::scroll(const std::string& label, std::int64_t vertical, std::int64_t horizontal) {
  if (DryRun) return logDryRun(label, 1);
  if (!backend_->scroll(saturated(vertical), saturated(horizontal))) logFailure(label);
}

void InputInjector::mouseButton(MouseButton button, bool isDown) {
  clickSequence_.reset();
  std::string label = (isDown ? "mouse-down:" : "mouse-up:") + description(button);
  if (DryRun) {
    logDryRun(label, 1);
  } else if (!backend_->mouse(button, isDown, 1)) {
    return logFailure(label);
  }
  if (isDown) {
    pressedButtons_.insert(button);
  } else {
    pressedButtons_.erase(button);
  }
}

void InputInjector::mouseClick(MouseButton button, int clickCount) {
  int count = std::max(clickCount, 1);
  std::string label = "mouse-click:" + description(button) + "x" + std::to_string(count);
  if (count > 1) {
    explicitClick(button, count, label);
  } else {
    countedClick(button, label);
  }
  pressedButtons_.erase(button);
}

void InputInjector::explicitClick(MouseButton button, int count, const std::string& label) {
  if (DryRun) {
    logDryRun(label, 2 * static_cast<std::size_t>(count));
  } else {
    for (int i = 1; i <= count; ++i) {
      int state = std::min(i, kMaxClickState);
      if (!backend_->mouse(button, true, state) || !backend_->mouse(button, false, state)) {
        logFailure(label);
        break;
      }
    }
  }
  clickSequence_.reset();
}

void InputInjector::countedClick(MouseButton button, const std::string& label) {
  double now = monotonicTime_();
  std::optional<Point> position = backend_->cursorLocation();
  int state = continuesClickSequence(button, now, position) ? std::min(clickSequence_->state + 1, kMaxClickState) : 1;
  if (DryRun) {
    logDryRun(label, 2);
  } else if (!backend_->mouse(button, true, state) || !backend_->mouse(button, false, state)) {
    logFailure(label);
    clickSequence_.reset();
    return;
  }
  if (position) {
    clickSequence_ = ClickRecord{button, *position, now, state};
  } else {
    clickSequence_.reset();
  }
}

bool InputInjector::continuesClickSequence(MouseButton button, double now, const std::optional<Point>& position) {
  if (!clickSequence_ || !position || clickSequence_->button != button) return false;
  double elapsed = now - clickSequence_->timestamp;
  if (elapsed < 0) return false;
  double distance = std::hypot(position->x - clickSequence_->location.x, position->y - clickSequence_->location.y);
  return distance <= kClickRadius && elapsed <= doubleClickInterval_();
}

void InputInjector::mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) {
  clickSequence_.reset();
  std::string label = "mouse-drag:" + description(button);
  if (DryRun) {
    logDryRun(label, 3);
  } else if (!backend_->mouseDrag(button, dx, dy)) {
    logFailure(label);
  }
  pressedButtons_.erase(button);
}

void InputInjector::key(std::uint16_t code, KeyModifiers modifiers, bool isDown) {
  std::vector<std::uint16_t> modifierCodes = modifierKeyCodes(modifiers);
  std::string label = (isDown ? "key-down:" : "key-up:") + std::to_string(code);
  if (DryRun) return logDryRun(label, modifierCodes.size() + 1);
  std::vector<std::uint16_t> sequence;
  if (isDown) {
    sequence = modifierCodes;
    sequence.push_back(code);
  } else {
    sequence.push_back(code);
    sequence.insert(sequence.end(), modifierCodes.rbegin(), modifierCodes.rend());
  }
  for (std::uint16_t each : sequence) {
    // Keys already down stay down: the phone's own key-up or the end of its session lets go.
    if (!backend_->key(each, isDown)) return logFailure(label);
  }
}

void InputInjector::textInput(const std::u16string& text, const TaskHandle& task) {
  if (text.empty()) return;
  if (DryRun) return logDryRun("text-input", 2 * text.size());
  backend_->prepareText(text);
  std::size_t runStart = 0;
  while (runStart < text.size()) {
    // A long text must not outlive its phone or the host: it stops between runs,
    // never inside a character.
    if (task.isCancelled() || stopping_) return;
    std::size_t runEnd = textRunEnd(text, runStart);
    for (std::size_t i = runStart; i < runEnd; ++i) {
      if (!backend_->text(text[i], true) || !backend_->text(text[i], false)) {
        backend_->endTextRun();
        return logFailure("text-input");
      }
    }
    if (!backend_->endTextRun()) return logFailure("text-input");
    runStart = runEnd;
  }
}

void InputInjector::mediaKeyPress(MediaKey key) {
  bool dryRun = DryRun;
  if (key == MediaKey::Stop && !dryRun)
    return log(LogSeverity::warning, "media-key:Stop is not supported on macOS NX media keys");
  std::string label = "media-key:" + description(key);
  if (dryRun) return logDryRun(label, 2);
  if (!backend_->mediaKey(key, true) || !backend_->mediaKey(key, false)) logFailure(label);
}

void InputInjector::logDryRun(const std::string& label, std::size_t inputs) {
  log(LogSeverity::info, "[dry-run] " + label + " (" + std::to_string(inputs) + " inputs)");
}

void InputInjector::logFailure(const std::string& label) {
  log(LogSeverity::error, "CGEvent injection failed: " + label);
}

void InputInjector::log(LogSeverity severity, const std::string& line) {
  if (logger_) logger_(severity, line);
}

}  // namespace vemora
