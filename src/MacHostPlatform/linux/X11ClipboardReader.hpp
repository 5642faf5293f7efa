#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Base/Async/PlatformThread.hpp"

namespace vemora {

// Reads the text of the X clipboard (the CLIPBOARD selection) over a display
// connection of its own, on a thread of its own. The selection's owner is
// another program, which may answer late or never: nobody else waits for it,
// the GUI thread least of all, and a read waits no longer than `answerTimeout`
// for each answer the owner owes (a silent owner fails the read within it).
//
// Only a plain-text format counts as text: a clipboard holding files (a URI
// list), an image or anything else holds no text.
class X11ClipboardReader {
 public:
  static constexpr std::chrono::milliseconds answerTimeout{500};
  static constexpr const char* silentOwnerMessage = "The clipboard owner did not answer.";
  static constexpr const char* noDisplayMessage = "The clipboard is unavailable: the host runs without an X display.";

  X11ClipboardReader();

  // The clipboard's text as valid UTF-8, or none (no owner, no plain-text
  // format, or the owner refused). Of a text longer than `byteLimit` bytes no
  // more is read than it takes to know that: the text returned is then cut, but
  // still longer than the limit. Throws HostError.operationFailed with
  // `silentOwnerMessage` when the owner has not answered in time, and with
  // `noDisplayMessage` when the display cannot be opened.
  asio::awaitable<std::optional<std::string>> readText(std::uint64_t byteLimit);

 private:
  PlatformThread thread_;
};

}  // namespace vemora
