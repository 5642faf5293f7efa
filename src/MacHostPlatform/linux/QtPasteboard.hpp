#pragma once

#include "MacHostPlatform/MacPasteboard.hpp"
#include "MacHostPlatform/linux/X11ClipboardReader.hpp"

namespace vemora {

// The X clipboard (CLIPBOARD selection): written through Qt's on the GUI
// thread, read over a connection of its own, so that an owner that is slow to
// answer never holds the GUI thread. Qt must run on the xcb platform: the
// offscreen one keeps a clipboard inside the process that no other program
// sees. Without a GUI application on X (a host without an X display) every call
// fails with a clear error.
class QtPasteboard final : public MacPasteboard {
 public:
  asio::awaitable<std::optional<std::string>> readString(std::uint64_t byteLimit) override;
  asio::awaitable<void> replaceWithString(std::string text) override;

 private:
  X11ClipboardReader reader_;
};

}  // namespace vemora
