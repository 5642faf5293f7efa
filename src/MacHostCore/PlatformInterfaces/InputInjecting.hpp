#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/PlatformInterfaces/HostInputTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"

namespace vemora {

// Pointer, button, key and text input on the host. Called from the command task
// and the input playout buffer at the same time, so implementations guard their
// own state.
class InputInjecting {
 public:
  virtual ~InputInjecting() = default;
  virtual asio::awaitable<void> moveMouse(std::int32_t dx, std::int32_t dy) = 0;
  virtual asio::awaitable<void> scroll(std::int32_t dx, std::int32_t dy) = 0;
  virtual asio::awaitable<void> mouse(HostMouseButton button, HostButtonAction action) = 0;
  // `usage` is a USB HID keyboard usage.
  virtual asio::awaitable<void> key(std::uint32_t usage, HostKeyAction action, HostKeyModifiers modifiers) = 0;
  // Types in short runs and stops at the end of a run once `task` is cancelled
  // (the phone that sent the text has gone, or the host is stopping); what was
  // typed stays typed.
  virtual asio::awaitable<void> text(std::string text, TaskHandle task) = 0;
  // Not called by the core; the platform's media service uses it.
  virtual asio::awaitable<void> mediaKey(HostMediaAction action) = 0;
  // Lets go of every key and button still held down, in reverse order of
  // pressing. The display keeps a key down after the phone that pressed it has
  // gone, so the runtime calls this whenever the active phone's session ends.
  virtual asio::awaitable<void> releaseHeldInput() = 0;
};

}  // namespace vemora
