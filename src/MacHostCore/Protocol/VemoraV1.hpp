#pragma once

// The generated vemora.v1 messages under the names the rest of the host uses.
#include "vemora/v1/input_shared.pb.h"
#include "vemora/v1/schema.pb.h"

namespace vemora {

using Vemora_V1_Button = v1::Button;
using Vemora_V1_ButtonAction = v1::ButtonAction;
using Vemora_V1_KeyAction = v1::KeyAction;
using Vemora_V1_MouseButton = v1::MouseButton;
using Vemora_V1_KeyModifiers = v1::KeyModifiers;
using Vemora_V1_KeyEvent = v1::KeyEvent;
using Vemora_V1_TextInput = v1::TextInput;
using Vemora_V1_MessageType = v1::MessageType;
using Vemora_V1_LockState = v1::LockState;
using Vemora_V1_LockCommandPolicy = v1::LockCommandPolicy;
using Vemora_V1_InputBackend = v1::InputBackend;
using Vemora_V1_Feature = v1::Feature;
using Vemora_V1_GestureType = v1::GestureType;
using Vemora_V1_MediaAction = v1::MediaAction;
using Vemora_V1_MediaPlaybackState = v1::MediaPlaybackState;
using Vemora_V1_SystemAction = v1::SystemAction;
using Vemora_V1_BrowserAction = v1::BrowserAction;
using Vemora_V1_BrowserFailureReason = v1::BrowserFailureReason;
using Vemora_V1_AppOperation = v1::AppOperation;
using Vemora_V1_AppFailureReason = v1::AppFailureReason;
using Vemora_V1_StateTopic = v1::StateTopic;
using Vemora_V1_HostGoodbyeReason = v1::HostGoodbyeReason;
using Vemora_V1_ErrorCode = v1::ErrorCode;
using Vemora_V1_Envelope = v1::Envelope;
using Vemora_V1_PairingRequest = v1::PairingRequest;
using Vemora_V1_PairingResult = v1::PairingResult;
using Vemora_V1_SessionResume = v1::SessionResume;
using Vemora_V1_SessionResumeResult = v1::SessionResumeResult;
using Vemora_V1_ClientHello = v1::ClientHello;
using Vemora_V1_HostHello = v1::HostHello;
using Vemora_V1_HostState = v1::HostState;
using Vemora_V1_TelemetryConsent = v1::TelemetryConsent;
using Vemora_V1_MouseMove = v1::MouseMove;
using Vemora_V1_Scroll = v1::Scroll;
using Vemora_V1_Gesture = v1::Gesture;
using Vemora_V1_MediaCommand = v1::MediaCommand;
using Vemora_V1_SystemCommand = v1::SystemCommand;
using Vemora_V1_MediaState = v1::MediaState;
using Vemora_V1_SystemVolumeState = v1::SystemVolumeState;
using Vemora_V1_MediaSession = v1::MediaSession;
using Vemora_V1_MediaTimeline = v1::MediaTimeline;
using Vemora_V1_MediaControls = v1::MediaControls;
using Vemora_V1_ClipboardGet = v1::ClipboardGet;
using Vemora_V1_ClipboardSet = v1::ClipboardSet;
using Vemora_V1_ClipboardData = v1::ClipboardData;
using Vemora_V1_BrowserCommand = v1::BrowserCommand;
using Vemora_V1_StateSubscriptionRequest = v1::StateSubscriptionRequest;
using Vemora_V1_AppListRequest = v1::AppListRequest;
using Vemora_V1_AppListResponse = v1::AppListResponse;
using Vemora_V1_AppCatalogState = v1::AppCatalogState;
using Vemora_V1_AppInfo = v1::AppInfo;
using Vemora_V1_AppLaunch = v1::AppLaunch;
using Vemora_V1_AppActivate = v1::AppActivate;
using Vemora_V1_AppClose = v1::AppClose;
using Vemora_V1_AppIconRequest = v1::AppIconRequest;
using Vemora_V1_AppIconResponse = v1::AppIconResponse;
using Vemora_V1_Ack = v1::Ack;
using Vemora_V1_Error = v1::Error;
using Vemora_V1_ErrorContext = v1::ErrorContext;
using Vemora_V1_BrowserErrorDetail = v1::BrowserErrorDetail;
using Vemora_V1_AppErrorDetail = v1::AppErrorDetail;
using Vemora_V1_Heartbeat = v1::Heartbeat;
using Vemora_V1_HostGoodbye = v1::HostGoodbye;

// The only protocol version the host speaks and writes.
inline constexpr std::uint32_t kProtocolVersion = 4;

// Bit 0 of an envelope's flags asks for an acknowledgement.
inline constexpr std::uint32_t kAckRequestedFlag = 1;

}  // namespace vemora
