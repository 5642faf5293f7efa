/*
 * Turns the host's input requests (mouse moves, scrolls, buttons, keys, text, media keys) into
 * InputInjector calls. Each request is written to the EventRecorder by its values, and text by its
 * character count alone. A key's HID usage is mapped through HidUsageMapper, and an unmapped usage
 * fails before anything is recorded. make builds the service; when constructing the injector
 * throws a HostError, the service keeps that error, and each request that reaches the injector
 * rethrows it after its record. releaseHeldInput instead does nothing then.
 */
#include "MacHostPlatform/MacInputService.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostPlatform/HidUsageMapper.hpp"

namespace vemora {
namespace {

// Each host button becomes the injector button of the same name; the closing Left is reached only
// by a value outside the enum.
MouseButton mouseButton(HostMouseButton button) {
  switch (button) {
    case HostMouseButton::left:
      return MouseButton::Left;
    case HostMouseButton::right:
      return MouseButton::Right;
    case HostMouseButton::middle:
      return MouseButton::Middle;
    case HostMouseButton::back:
      return MouseButton::Back;
    case HostMouseButton::forward:
      return MouseButton::Forward;
  }
  return MouseButton::Left;
}

// Bits beyond the four modifiers are dropped.
KeyModifiers keyModifiers(HostKeyModifiers modifiers) {
  KeyModifiers result;
  if (modifiers.contains(HostKeyModifiers::shift)) result.insert(KeyModifiers::Shift);
  if (modifiers.contains(HostKeyModifiers::control)) result.insert(KeyModifiers::Control);
  if (modifiers.contains(HostKeyModifiers::alt)) result.insert(KeyModifiers::Alt);
  if (modifiers.contains(HostKeyModifiers::meta)) result.insert(KeyModifiers::Meta);
  return result;
}

// Every action but setVolume, which has no key.
MediaKey mediaKeyOf(HostMediaAction::Kind kind) {
  // setVolume, like a value outside the enum, falls to the PlayPause return. mediaKey rejects
  // setVolume before calling this, so that return never posts a key for it.
  switch (kind) {
    case HostMediaAction::Kind::playPause:
      return MediaKey::PlayPause;
    case HostMediaAction::Kind::nextTrack:
      return MediaKey::NextTrack;
    case HostMediaAction::Kind::previousTrack:
      return MediaKey::PrevTrack;
    case HostMediaAction::Kind::volumeUp:
      return MediaKey::VolumeUp;
    case HostMediaAction::Kind::volumeDown:
      return MediaKey::VolumeDown;
    case HostMediaAction::Kind::mute:
      return MediaKey::VolumeMute;
    case HostMediaAction::Kind::setVolume:
      break;
  }
  return MediaKey::PlayPause;
}

// User-perceived characters (extended grapheme clusters), not bytes or code units.
std::int32_t characterCount(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // When ICU cannot give a break iterator, code points are counted instead, so a letter with a
  // combining accent counts 2 rather than 1.
  if (U_FAILURE(status)) return text.countChar32();
  characters->setText(text);
  std::int32_t count = 0;
  // Each next() past first() reaches one more boundary: for "ab" the boundaries come at 1 and 2,
  // then DONE, giving 2. An empty text gives 0.
  for (characters->first(); characters->next() != icu::BreakIterator::DONE;) ++count;
  return count;
}

}  // namespace

MacInputService::MacInputService(std::unique_ptr<InputInjector> injector, std::shared_ptr<EventRecorder> recorder)
    : injector_(std::move(injector)), recorder_(std::move(recorder)) {}

// Built without an injector: the error is kept for requests to rethrow.
MacInputService::MacInputService(HostError unavailable, std::shared_ptr<EventRecorder> recorder)
    : recorder_(std::move(recorder)), unavailable_(std::move(unavailable)) {}

std::shared_ptr<MacInputService> MacInputService::make(bool dryRun, InputInjector::Logger injectorLogger,
                                                       InputInjector::BackendFactory makeBackend,
                                                       std::shared_ptr<EventRecorder> recorder) {
  // Only a HostError from building the injector is caught; any other exception leaves make.
  try {
    return std::make_shared<MacInputService>(
        std::make_unique<InputInjector>(dryRun, std::move(injectorLogger), std::move(makeBackend)), recorder);
  } catch (const HostError& error) {
    return std::make_shared<MacInputService>(error, recorder);
  }
}

InputInjector& MacInputService::injector() const {
  // A service built from an error has no injector, so the kept error is thrown here, after the
  // caller has recorded its request.
  if (!injector_) throw *unavailable_;
  return *injector_;
}

asio::awaitable<void> MacInputService::moveMouse(std::int32_t dx, std::int32_t dy) {
  recorder_->record("mouse.move:" + std::to_string(dx) + ":" + std::to_string(dy));
  co_await injector().MoveMouseRelative(dx, dy);
}

asio::awaitable<void> MacInputService::scroll(std::int32_t dx, std::int32_t dy) {
  recorder_->record("mouse.scroll:" + std::to_string(dx) + ":" + std::to_string(dy));
  // The injector is fetched before either axis is checked, so an unavailable service fails even
  // for a scroll of 0, 0.
  InputInjector& target = injector();
  // Vertical first, each axis its own scroll; a zero axis posts nothing.
  if (dy != 0) co_await target.ScrollVertical(dy);
  if (dx != 0) co_await target.ScrollHorizontal(dx);
}

asio::awaitable<void> MacInputService::mouse(HostMouseButton button, HostButtonAction action) {
  recorder_->record("mouse.button:" + description(button) + ":" + description(action));
  InputInjector& target = injector();
  MouseButton converted = mouseButton(button);
  // Click is one press and release, double_ is a click with count 2.
  switch (action) {
    case HostButtonAction::down:
      co_await target.MouseDown(converted);
      break;
    case HostButtonAction::up:
      co_await target.MouseUp(converted);
      break;
    case HostButtonAction::click:
      co_await target.MouseClick(converted, 1);
      break;
    case HostButtonAction::double_:
      co_await target.MouseClick(converted, 2);
      break;
  }
}

asio::awaitable<void> MacInputService::key(std::uint32_t usage, HostKeyAction action, HostKeyModifiers modifiers) {
  // Looked up before recording, so an unsupported usage leaves no record.
  auto row = HidUsageMapper::map().find(usage);
  if (row == HidUsageMapper::map().end()) {
    throw HostError::unsupported("Unsupported HID usage " + std::to_string(usage) + ".");
  }
  std::uint16_t code = row->second;
  recorder_->record("key:" + std::to_string(usage) + ":" + description(action) + ":" + description(modifiers));
  InputInjector& target = injector();
  // A repeated key is one more key-down, its modifiers pressed again.
  if (action == HostKeyAction::up) {
    co_await target.KeyUp(code, keyModifiers(modifiers));
  } else {
    co_await target.KeyDown(code, keyModifiers(modifiers));
  }
}

asio::awaitable<void> MacInputService::text(std::string text, TaskHandle task) {
  // Malformed UTF-8 becomes U+FFFD here, so counting and typing see the same text.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  // The record holds the count, never the text: "héllo" is recorded as text:5.
  recorder_->record("text:" + std::to_string(characterCount(unicode)));
  InputInjector& target = injector();
  // The UTF-16 units are copied into the string handed to TextInput, together with the task.
  co_await target.TextInput(std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length())),
                            std::move(task));
}

asio::awaitable<void> MacInputService::mediaKey(HostMediaAction action) {
  recorder_->record("media.key:" + description(action));
  // setVolume is recorded before it is refused.
  if (action.kind == HostMediaAction::Kind::setVolume) {
    // The media service sets the volume through the volume controller instead.
    throw HostError::unsupported("Absolute system volume is not implemented yet.");
  }
  co_await injector().MediaKeyPress(mediaKeyOf(action.kind));
}

// Checks injector_ directly rather than calling injector(), so an unavailable service returns
// quietly instead of throwing, and nothing is recorded.
asio::awaitable<void> MacInputService::releaseHeldInput() {
  // Without a desktop nothing was ever pressed.
  if (injector_) co_await injector_->ReleaseHeldInput();
}

}  // namespace vemora
