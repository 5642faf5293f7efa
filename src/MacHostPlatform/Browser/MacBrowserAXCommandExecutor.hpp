#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "MacHostPlatform/Browser/MacBrowserAXCommand.hpp"
#include "MacHostPlatform/Browser/MacBrowserRunningApplication.hpp"

namespace vemora {

enum class MacBrowserAXCommandStatus { pressed, disabledNoop, missingNoop };

// "pressed", "disabled-noop", "missing-noop".
std::string logWord(MacBrowserAXCommandStatus status);

struct MacBrowserAXCommandResult {
  MacBrowserAXCommandStatus status = MacBrowserAXCommandStatus::pressed;
  std::string path;   // the element's labels joined by " > ", or "missing"
  std::string match;  // how it was found, or "missing-noop"

  bool operator==(const MacBrowserAXCommandResult&) const = default;
};

// Carries out one command in one running browser; failures are MacBrowserAXCommandError.
class MacBrowserAXCommandExecutor {
 public:
  virtual ~MacBrowserAXCommandExecutor() = default;
  virtual asio::awaitable<MacBrowserAXCommandResult> execute(MacBrowserAXCommand command,
                                                             MacBrowserRunningApplication application) = 0;
};

}  // namespace vemora
