#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Reports/HostReportFeature.hpp"
#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The phone commands whose outcome is reported. The raw values (case names) are
// what the application looks its own telemetry operations up by.
enum class HostReportOperation {
  // browser, in the order of the wire's browser actions
  back,
  forward,
  refresh,
  stop,
  newTab,
  closeTab,
  newWindow,
  closeWindow,
  zoomIn,
  zoomOut,
  zoomReset,
  fullscreen,
  find,
  print,
  focusOmnibox,
  // media
  playPause,
  nextTrack,
  previousTrack,
  volumeUp,
  volumeDown,
  mute,
  setVolume,
  // app launcher
  list,
  launch,
  activate,
  close,
  forceClose,
};

inline constexpr auto allHostReportOperations = allCasesOf<HostReportOperation, 27>();

HostReportFeature feature(HostReportOperation operation);
std::string_view rawValue(HostReportOperation operation);
// Exactly the case names, letter case included.
std::optional<HostReportOperation> hostReportOperation(std::string_view rawValue);

// The reportable operation an envelope asks for, if any. Only the message type and,
// for media, browser and app-close commands, the payload decide; the payload is not
// validated here, so a volume level is checked later, under the report.
std::optional<HostReportOperation> hostReportOperation(const Vemora_V1_Envelope& envelope);

}  // namespace vemora
