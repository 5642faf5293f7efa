#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemora {

// What the window manager's client list tells about one top-level window. Texts
// are UTF-8.
struct EwmhWindow {
  unsigned long id = 0;
  std::optional<std::int32_t> pid;           // _NET_WM_PID, meaningful on its client machine only
  std::optional<std::string> clientMachine;  // WM_CLIENT_MACHINE
  std::string instanceName;                  // WM_CLASS, first part
  std::string className;                     // WM_CLASS, second part
  std::optional<std::string> applicationId;  // the toolkit's application id
  bool hidden = false;                       // minimised (_NET_WM_STATE_HIDDEN)
  bool inTaskbar = true;                     // a normal or dialog window not skipping the taskbar
  bool operator==(const EwmhWindow&) const = default;
};

}  // namespace vemora
