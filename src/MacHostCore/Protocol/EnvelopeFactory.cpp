/*
 * Turns host-side state into outgoing vemora.v1 envelopes. Every public builder starts from
 * envelope(), which stamps the protocol version, the message type, the request id and the clock's
 * time in milliseconds. The builder then fills one payload through its mutable_ accessor, and that
 * call also sets the payload case that payloadKind reads back. The anonymous helpers convert host
 * enums to wire enums, copy byte buffers into protobuf strings, and fill the media-session and
 * app-info submessages that several builders share. Apart from the clock, the builders read no
 * state.
 */
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"

#include "MacHostCore/Protocol/ClipboardWireValues.hpp"
#include "MacHostCore/Protocol/HostWireValues.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

namespace vemora {

namespace {

// hostHello announces each of these features in this order.
constexpr Vemora_V1_Feature announcedFeatures[] = {
    v1::FEATURE_TELEMETRY_CONSENT, v1::FEATURE_MOUSE_INPUT,    v1::FEATURE_KEYBOARD_INPUT, v1::FEATURE_MEDIA_CONTROL,
    v1::FEATURE_SYSTEM_CONTROL,    v1::FEATURE_CLIPBOARD_TEXT, v1::FEATURE_APP_LAUNCHER,   v1::FEATURE_BROWSER_CONTROL,
};

// Protobuf bytes fields are held as std::string, so the buffer is copied byte for byte with no
// text handling.
std::string wireBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An unspecified state, or any value the cases do not name, breaks out of the switch to the
// UNSPECIFIED return.
Vemora_V1_LockState wireLockState(HostLockState state) {
  switch (state) {
    case HostLockState::unlocked:
      return v1::LOCK_STATE_UNLOCKED;
    case HostLockState::locked:
      return v1::LOCK_STATE_LOCKED;
    case HostLockState::unspecified:
      break;
  }
  return v1::LOCK_STATE_UNSPECIFIED;
}

// This follows the same pattern as wireLockState: only named states map to a wire value, and
// everything else becomes UNSPECIFIED.
Vemora_V1_MediaPlaybackState wirePlaybackState(HostMediaPlaybackState state) {
  switch (state) {
    case HostMediaPlaybackState::closed:
      return v1::MEDIA_PLAYBACK_STATE_CLOSED;
    case HostMediaPlaybackState::opened:
      return v1::MEDIA_PLAYBACK_STATE_OPENED;
    case HostMediaPlaybackState::changing:
      return v1::MEDIA_PLAYBACK_STATE_CHANGING;
    case HostMediaPlaybackState::stopped:
      return v1::MEDIA_PLAYBACK_STATE_STOPPED;
    case HostMediaPlaybackState::playing:
      return v1::MEDIA_PLAYBACK_STATE_PLAYING;
    case HostMediaPlaybackState::paused:
      return v1::MEDIA_PLAYBACK_STATE_PAUSED;
    case HostMediaPlaybackState::unspecified:
      break;
  }
  return v1::MEDIA_PLAYBACK_STATE_UNSPECIFIED;
}

// Each text field passes through validUtf8, because one ill-formed string would make the phone
// refuse the whole envelope.
void fillMediaSession(const HostMediaSession& session, Vemora_V1_MediaSession& wire) {
  wire.set_session_id(validUtf8(session.sessionID));
  wire.set_source_app_id(validUtf8(session.sourceAppID));
  wire.set_source_app_name(validUtf8(session.sourceAppName));
  wire.set_title(validUtf8(session.title));
  wire.set_artist(validUtf8(session.artist));
  // The size describes the thumbnail, so it goes only with one.
  if (session.thumbnailPNG && !session.thumbnailPNG->empty()) {
    wire.set_thumbnail_png(wireBytes(*session.thumbnailPNG));
    wire.set_thumbnail_size(session.thumbnailSize);
  }
  wire.set_playback_state(wirePlaybackState(session.playbackState));
  // mutable_controls() would create the submessage even if nothing were set, so it is only called
  // when the host knows the controls; otherwise the field stays absent.
  if (session.controls) {
    auto& controls = *wire.mutable_controls();
    controls.set_play_pause_enabled(session.controls->playPauseEnabled);
    controls.set_previous_enabled(session.controls->previousEnabled);
    controls.set_next_enabled(session.controls->nextEnabled);
  }
}

// withIcon is true for the app-list reply and false for the catalog push, which keeps icon bytes
// out of every catalog update.
void fillAppInfo(const HostAppInfo& app, bool withIcon, Vemora_V1_AppInfo& wire) {
  wire.set_app_id(validUtf8(app.appID));
  wire.set_display_name(validUtf8(app.displayName));
  wire.set_is_running(app.isRunning);
  wire.set_is_focused(app.isFocused);
  if (!withIcon) return;
  if (app.iconPNG) wire.set_icon_png(wireBytes(*app.iconPNG));
  wire.set_icon_size(app.iconSize);
}

}  // namespace

std::uint64_t EnvelopeFactory::timestampMilliseconds(std::chrono::system_clock::time_point time) {
  // duration_cast truncates toward zero, which drops the fraction for times after 1970.
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Before 1970 the count is negative and is clamped to 0. Otherwise the fraction is dropped, so
  // 1500.9 ms after the epoch gives 1500.
  return milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds);
}

Vemora_V1_Envelope EnvelopeFactory::envelope(Vemora_V1_MessageType type, std::uint64_t requestID) const {
  Vemora_V1_Envelope envelope;
  envelope.set_version(kProtocolVersion);
  envelope.set_msg_type(type);
  envelope.set_request_id(requestID);
  // The clock is read once per envelope, so each envelope carries the time it was built rather
  // than the time the factory was made.
  envelope.set_timestamp_ms(timestampMilliseconds(clock_()));
  return envelope;
}

// Both request_id and acked_request_id carry the acknowledged id.
Vemora_V1_Envelope EnvelopeFactory::ack(std::uint64_t requestID) const {
  auto result = envelope(v1::MESSAGE_TYPE_ACK, requestID);
  result.mutable_ack()->set_acked_request_id(requestID);
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::hostGoodbye(Vemora_V1_HostGoodbyeReason reason) const {
  // A goodbye answers no request, so its request id is 0.
  auto result = envelope(v1::MESSAGE_TYPE_HOST_GOODBYE, 0);
  result.mutable_host_goodbye()->set_reason(reason);
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::hostHello(const HostIdentity& identity, const HostConfiguration& configuration,
                                              const Bytes& udpKey, bool supportsUdp) const {
  auto result = envelope(v1::MESSAGE_TYPE_HOST_HELLO, 0);
  auto& hello = *result.mutable_host_hello();
  hello.set_host_id(identity.hostID);
  hello.set_host_device_name(validUtf8(configuration.hostName));
  hello.set_host_platform(std::string(kHostPlatformWireValue));
  hello.set_host_version(validUtf8(configuration.appVersion));
  // The supported-features list comes entirely from announcedFeatures.
  for (auto feature : announcedFeatures) hello.add_supported_features(feature);
  hello.add_supported_mime_types(std::string(kClipboardTextMimeType));
  hello.set_max_clipboard_bytes(kDefaultMaxClipboardBytes);
  hello.set_supports_udp(supportsUdp);
  hello.set_udp_port(configuration.udpPort);
  // Both hello and state announce the same fixed unlock-only policy and the same input backend.
  hello.set_lock_policy(v1::LOCK_COMMAND_POLICY_UNLOCK_ONLY);
  hello.add_available_input_backends(kHostInputBackendWireValue);
  hello.set_active_input_backend(kHostInputBackendWireValue);
  hello.set_requires_hid_key_events_when_locked(false);
  // The key bytes go out as they are; no text conversion is applied.
  hello.set_udp_key(wireBytes(udpKey));
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::hostState(HostLockState lockState, std::uint64_t version) const {
  auto result = envelope(v1::MESSAGE_TYPE_HOST_STATE, 0);
  auto& state = *result.mutable_host_state();
  state.set_state_version(version);
  state.set_lock_state(wireLockState(lockState));
  state.set_lock_policy(v1::LOCK_COMMAND_POLICY_UNLOCK_ONLY);
  state.set_active_input_backend(kHostInputBackendWireValue);
  state.set_requires_hid_key_events_when_locked(false);
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::mediaState(const HostMediaState& state, std::uint64_t version) const {
  auto result = envelope(v1::MESSAGE_TYPE_MEDIA_STATE, 0);
  auto& media = *result.mutable_media_state();
  media.set_state_version(version);
  // system_volume is created only when the host reports a volume, so its absence tells the
  // receiver that the volume is unknown.
  if (state.systemVolume) {
    media.mutable_system_volume()->set_volume_level(state.systemVolume->volumeLevel);
    media.mutable_system_volume()->set_is_muted(state.systemVolume->isMuted);
  }
  // With no primary session, the field stays absent instead of becoming an empty session.
  if (state.primarySession) fillMediaSession(*state.primarySession, *media.mutable_primary_session());
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::appListResponse(const std::vector<HostAppInfo>& apps,
                                                    std::uint64_t requestID) const {
  auto result = envelope(v1::MESSAGE_TYPE_APP_LIST_RESPONSE, requestID);
  auto& list = *result.mutable_app_list_response();
  // add_apps() appends a new AppInfo for each app, keeping the input order.
  for (const auto& app : apps) fillAppInfo(app, true, *list.add_apps());
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::appCatalogState(const std::vector<HostAppInfo>& apps, std::uint64_t version) const {
  auto result = envelope(v1::MESSAGE_TYPE_APP_CATALOG_STATE, 0);
  auto& catalog = *result.mutable_app_catalog_state();
  catalog.set_state_version(version);
  for (const auto& app : apps) fillAppInfo(app, false, *catalog.add_apps());
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::appIconResponse(const HostAppInfo& app, std::uint64_t requestID) const {
  auto result = envelope(v1::MESSAGE_TYPE_APP_ICON_RESPONSE, requestID);
  auto& icon = *result.mutable_app_icon_response();
  icon.set_app_id(validUtf8(app.appID));
  if (app.iconPNG) icon.set_icon_png(wireBytes(*app.iconPNG));
  icon.set_icon_size(app.iconSize);
  return result;
}

Vemora_V1_Envelope EnvelopeFactory::clipboardData(const std::optional<std::string>& text,
                                                  std::uint64_t requestID) const {
  auto result = envelope(v1::MESSAGE_TYPE_CLIPBOARD_DATA, requestID);
  auto& data = *result.mutable_clipboard_data();
  data.set_is_empty(!text);
  // The text MIME type is set even when is_empty is true.
  data.set_mime_type(std::string(kClipboardTextMimeType));
  if (text) data.set_text(validUtf8(*text));
  return result;
}

}  // namespace vemora
