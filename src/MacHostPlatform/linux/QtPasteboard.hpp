#pragma once

#include "MacHostPlatform/MacPasteboard.hpp"

namespace vemora {

// The X clipboard (CLIPBOARD selection) through Qt's on the GUI thread. Qt must
// run on the xcb platform: the offscreen one keeps a clipboard inside the process
// that no other program sees. Without a GUI application (a host without an X
// display) every call fails with a clear error.
class QtPasteboard final : public MacPasteboard {
 public:
  asio::awaitable<std::optional<std::string>> readString() override;
  asio::awaitable<void> replaceWithString(std::string text) override;
};

}  // namespace vemora
