/*
 * Classifies reported commands. Each operation has a case name looked up in one table and a
 * feature found from its position in the enumeration. An envelope is mapped to an operation from
 * its message type and, for some types, its payload's action.
 */
#include "MacHostCore/Reports/HostReportOperation.hpp"

namespace vemora {
namespace {

// Indexed by HostReportOperation, so its order must match the enumeration's cases exactly.
constexpr std::array<std::string_view, 27> rawValues = {
    "back",         "forward",   "refresh",   "stop",          "newTab",     "closeTab",   "newWindow",
    "closeWindow",  "zoomIn",    "zoomOut",   "zoomReset",     "fullscreen", "find",       "print",
    "focusOmnibox", "playPause", "nextTrack", "previousTrack", "volumeUp",   "volumeDown", "mute",
    "setVolume",    "list",      "launch",    "activate",      "close",      "forceClose",
};

std::optional<HostReportOperation> mediaOperation(Vemora_V1_MediaAction action) {
  switch (action) {
    case v1::MEDIA_ACTION_PLAY_PAUSE:
      return HostReportOperation::playPause;
    case v1::MEDIA_ACTION_NEXT_TRACK:
      return HostReportOperation::nextTrack;
    case v1::MEDIA_ACTION_PREV_TRACK:
      return HostReportOperation::previousTrack;
    case v1::MEDIA_ACTION_VOLUME_UP:
      return HostReportOperation::volumeUp;
    case v1::MEDIA_ACTION_VOLUME_DOWN:
      return HostReportOperation::volumeDown;
    case v1::MEDIA_ACTION_MUTE:
      return HostReportOperation::mute;
    case v1::MEDIA_ACTION_SET_VOLUME:
      return HostReportOperation::setVolume;
    // Other media actions, including unknown wire values, are not reported.
    default:
      return std::nullopt;
  }
}

std::optional<HostReportOperation> browserOperation(Vemora_V1_BrowserAction action) {
  // The browser operations come first and follow the wire's order from value 1.
  int wire = static_cast<int>(action);
  if (wire < v1::BROWSER_ACTION_BACK || wire > v1::BROWSER_ACTION_FOCUS_OMNIBOX) return std::nullopt;
  // For example, BROWSER_ACTION_BACK + 2 gives case 2, refresh; values outside BACK..FOCUS_OMNIBOX
  // were rejected above.
  return static_cast<HostReportOperation>(wire - v1::BROWSER_ACTION_BACK);
}

}  // namespace

HostReportFeature feature(HostReportOperation operation) {
  // Ranges follow the enumeration's grouping: for example mute, case 20, is past focusOmnibox (14)
  // and not past setVolume (21), so it is media.
  if (operation <= HostReportOperation::focusOmnibox) return HostReportFeature::browser;
  if (operation <= HostReportOperation::setVolume) return HostReportFeature::media;
  return HostReportFeature::appLauncher;
}

// at() throws std::out_of_range for a value cast from outside 0..26.
std::string_view rawValue(HostReportOperation operation) { return rawValues.at(static_cast<std::size_t>(operation)); }

std::optional<HostReportOperation> hostReportOperation(std::string_view rawValue) {
  return caseWithRawValue<HostReportOperation>(rawValues, rawValue);
}

std::optional<HostReportOperation> hostReportOperation(const Vemora_V1_Envelope& envelope) {
  switch (envelope.msg_type()) {
    case v1::MESSAGE_TYPE_MEDIA_COMMAND:
      // A media or browser command without its payload is not reported.
      if (!envelope.has_media_command()) return std::nullopt;
      return mediaOperation(envelope.media_command().action());
    case v1::MESSAGE_TYPE_BROWSER_COMMAND:
      if (!envelope.has_browser_command()) return std::nullopt;
      return browserOperation(envelope.browser_command().action());
    case v1::MESSAGE_TYPE_APP_LIST_REQUEST:
      return HostReportOperation::list;
    case v1::MESSAGE_TYPE_APP_LAUNCH:
      return HostReportOperation::launch;
    case v1::MESSAGE_TYPE_APP_ACTIVATE:
      return HostReportOperation::activate;
    case v1::MESSAGE_TYPE_APP_CLOSE:
      // Reading an absent payload gives its defaults, so force is false then.
      return envelope.app_close().force() ? HostReportOperation::forceClose : HostReportOperation::close;
    // Any other message type is not reported.
    default:
      return std::nullopt;
  }
}

}  // namespace vemora
