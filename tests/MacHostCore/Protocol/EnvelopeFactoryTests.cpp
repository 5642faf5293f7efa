/*
 * Checks that the envelope factory fills each envelope's header from an injected clock and builds
 * payloads that match three references: text-format expectations, the quoted wire bytes, and
 * protoc's own decoding. Each row of the case table pairs a builder call with the expected
 * envelope in protobuf text format. parsed turns that text into a message, and header supplies the
 * shared version, type, request id and timestamp. A fixed clock makes every timestamp known in
 * advance. The default constructor is checked against the system clock in its own test, and
 * timestamps are checked at the millisecond edges, including instants before the epoch.
 */
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/MessageEquality.hpp"
#include "support/HexBytes.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono;
using test::hexBytes;

// 2026-01-01 00:00:00.123 UTC and 900 microseconds: the fraction of a millisecond is dropped.
const system_clock::time_point fixedNow = sys_days{2026y / January / 1} + milliseconds{123} + microseconds{900};
// The fixed instant in whole milliseconds since the epoch. The extra 900 microseconds of fixedNow
// fall away, so every builder stamped with fixedNow must report exactly this value.
constexpr std::uint64_t fixedTimestamp = 1'767'225'600'123;

// The host id and the UDP key are plain ASCII, so they appear unchanged in both the text-format
// expectation and the protoc output.
const std::string hostID = "00112233445566778899aabbccddeeff";
const Bytes udpKey = bytesOf("0123456789abcdef0123456789ABCDEF");

HostIdentity testIdentity() {
  HostIdentity identity;
  identity.hostID = hostID;
  return identity;
}

HostConfiguration testConfiguration() {
  HostConfiguration configuration;
  configuration.hostName = "Studio";
  configuration.appVersion = "2.5.0";
  configuration.udpPort = 54322;
  return configuration;
}

// Parses protobuf text format into an envelope. If the text does not parse, it throws
// invalid_argument carrying that text, so a typo in an expectation fails the test instead of
// comparing against a partly filled message.
Vemora_V1_Envelope parsed(const std::string& text) {
  Vemora_V1_Envelope envelope;
  if (!google::protobuf::TextFormat::ParseFromString(text, &envelope)) throw std::invalid_argument(text);
  return envelope;
}

// The header every built envelope carries; flags 0 is the default and so not written.
std::string header(const std::string& type, std::uint64_t requestID) {
  // Messages the host sends unprompted use request id 0. The protoc decode of the hello further
  // down shows no request_id line, so a zero id is not written on the wire.
  return "version: 4 msg_type: " + type + " request_id: " + std::to_string(requestID) +
         " timestamp_ms: " + std::to_string(fixedTimestamp) + " ";
}

// A session with every field set. Its controls include previous as false, and the expected text
// leaves previous_enabled out because false is the default.
HostMediaSession fullSession() {
  return {.sessionID = "s1",
          .sourceAppID = "org.example.Player",
          .sourceAppName = "Player",
          .title = "Song",
          .artist = "Band",
          .thumbnailPNG = bytesOf("PNG"),
          .thumbnailSize = 128,
          .playbackState = HostMediaPlaybackState::playing,
          .controls = HostMediaControls{.playPauseEnabled = true, .previousEnabled = false, .nextEnabled = true}};
}

// An app that is running and not focused. The icon bytes are optional, so a row can drop them
// while still passing a size.
HostAppInfo app(const std::string& id, std::optional<Bytes> icon, std::uint32_t iconSize) {
  return {.appID = id,
          .displayName = "App " + id,
          .isRunning = true,
          .isFocused = false,
          .iconPNG = std::move(icon),
          .iconSize = iconSize};
}

// One table row: a label for SCOPED_TRACE, a builder run against the shared factory, and the
// expected envelope in text format.
struct Case {
  std::string name;
  std::function<Vemora_V1_Envelope(const EnvelopeFactory&)> build;
  std::string expected;
};

std::vector<Case> cases() {
  // Two variants of the full session. In the first the thumbnail is present but holds no bytes,
  // the controls are removed and playback is unspecified. In the second the thumbnail is absent.
  // Neither expectation has a thumbnail_size, so the size is written only together with thumbnail
  // bytes.
  HostMediaSession emptyThumbnail = fullSession();
  emptyThumbnail.thumbnailPNG = Bytes{};
  emptyThumbnail.controls.reset();
  emptyThumbnail.playbackState = HostMediaPlaybackState::unspecified;
  HostMediaSession noThumbnail = fullSession();
  noThumbnail.thumbnailPNG.reset();

  // The three clipboard rows separate three cases. No text sets is_empty and writes no text. Empty
  // text writes text: '' as present. Real text writes it normally. Every clipboard row carries the
  // text/plain MIME type.
  return {
      {"base envelope", [](auto& f) { return f.envelope(v1::MESSAGE_TYPE_ERROR, 12); },
       header("MESSAGE_TYPE_ERROR", 12)},
      {"ack", [](auto& f) { return f.ack(7); }, header("MESSAGE_TYPE_ACK", 7) + "ack { acked_request_id: 7 }"},
      {"goodbye", [](auto& f) { return f.hostGoodbye(v1::HOST_GOODBYE_REASON_CLIENT_REPLACED); },
       header("MESSAGE_TYPE_HOST_GOODBYE", 0) + "host_goodbye { reason: HOST_GOODBYE_REASON_CLIENT_REPLACED }"},
      {"host state locked", [](auto& f) { return f.hostState(HostLockState::locked, 1); },
       header("MESSAGE_TYPE_HOST_STATE", 0) +
           "host_state { state_version: 1 lock_state: LOCK_STATE_LOCKED lock_policy: LOCK_COMMAND_POLICY_UNLOCK_ONLY "
           "active_input_backend: INPUT_BACKEND_CORE_GRAPHICS }"},
      {"host state unlocked", [](auto& f) { return f.hostState(HostLockState::unlocked, 3); },
       header("MESSAGE_TYPE_HOST_STATE", 0) +
           "host_state { state_version: 3 lock_state: LOCK_STATE_UNLOCKED lock_policy: "
           "LOCK_COMMAND_POLICY_UNLOCK_ONLY active_input_backend: INPUT_BACKEND_CORE_GRAPHICS }"},
      {"host state unspecified", [](auto& f) { return f.hostState(HostLockState::unspecified, 2); },
       header("MESSAGE_TYPE_HOST_STATE", 0) +
           "host_state { state_version: 2 lock_policy: LOCK_COMMAND_POLICY_UNLOCK_ONLY "
           "active_input_backend: INPUT_BACKEND_CORE_GRAPHICS }"},
      {"media state with nothing", [](auto& f) { return f.mediaState({}, 4); },
       header("MESSAGE_TYPE_MEDIA_STATE", 0) + "media_state { state_version: 4 }"},
      {"media state with volume and session",
       [](auto& f) {
         // Volume 35 and muted, together with the full session. The expected text lists every
         // session field except those left at their defaults.
         return f.mediaState({HostVolumeState{.volumeLevel = 35, .isMuted = true}, fullSession()}, 5);
       },
       header("MESSAGE_TYPE_MEDIA_STATE", 0) +
           "media_state { state_version: 5 system_volume { volume_level: 35 is_muted: true } primary_session { "
           "session_id: 's1' source_app_id: 'org.example.Player' source_app_name: 'Player' title: 'Song' "
           "artist: 'Band' thumbnail_png: 'PNG' thumbnail_size: 128 playback_state: MEDIA_PLAYBACK_STATE_PLAYING "
           "controls { play_pause_enabled: true next_enabled: true } } }"},
      {"media session with an empty thumbnail and no controls",
       [emptyThumbnail](auto& f) {
         // Unspecified playback maps to the zero wire value, which is not written, and the cleared
         // controls leave no controls message.
         return f.mediaState({std::nullopt, emptyThumbnail}, 6);
       },
       header("MESSAGE_TYPE_MEDIA_STATE", 0) +
           "media_state { state_version: 6 primary_session { session_id: 's1' source_app_id: 'org.example.Player' "
           "source_app_name: 'Player' title: 'Song' artist: 'Band' } }"},
      {"media session without thumbnail keeps no size",
       [noThumbnail](auto& f) {
         return f.mediaState({std::nullopt, noThumbnail}, 7);
       },
       header("MESSAGE_TYPE_MEDIA_STATE", 0) +
           "media_state { state_version: 7 primary_session { session_id: 's1' source_app_id: 'org.example.Player' "
           "source_app_name: 'Player' title: 'Song' artist: 'Band' playback_state: MEDIA_PLAYBACK_STATE_PLAYING "
           "controls { play_pause_enabled: true next_enabled: true } } }"},
      {"empty app list still has its payload", [](auto& f) { return f.appListResponse({}, 9); },
       header("MESSAGE_TYPE_APP_LIST_RESPONSE", 9) + "app_list_response { }"},
      {"app list copies icons and sizes",
       [](auto& f) {
         // App a has icon bytes and size 32; app b has no icon but size 64. The list response
         // copies the size even without bytes, unlike the media thumbnail.
         return f.appListResponse({app("a", bytesOf("ICON"), 32), app("b", std::nullopt, 64)}, 10);
       },
       header("MESSAGE_TYPE_APP_LIST_RESPONSE", 10) +
           "app_list_response { apps { app_id: 'a' display_name: 'App a' is_running: true icon_png: 'ICON' "
           "icon_size: 32 } apps { app_id: 'b' display_name: 'App b' is_running: true icon_size: 64 } }"},
      {"app catalog never carries icons",
       [](auto& f) {
         // The same two apps in a catalog: neither icon bytes nor icon sizes appear, only identity
         // and running state.
         return f.appCatalogState({app("a", bytesOf("ICON"), 32), app("b", std::nullopt, 64)}, 11);
       },
       header("MESSAGE_TYPE_APP_CATALOG_STATE", 0) +
           "app_catalog_state { state_version: 11 apps { app_id: 'a' display_name: 'App a' is_running: true } "
           "apps { app_id: 'b' display_name: 'App b' is_running: true } }"},
      {"app icon", [](auto& f) { return f.appIconResponse(app("a", bytesOf("ICON"), 32), 13); },
       header("MESSAGE_TYPE_APP_ICON_RESPONSE", 13) +
           "app_icon_response { app_id: 'a' icon_png: 'ICON' icon_size: 32 }"},
      {"app icon missing", [](auto& f) { return f.appIconResponse(app("b", std::nullopt, 64), 14); },
       header("MESSAGE_TYPE_APP_ICON_RESPONSE", 14) + "app_icon_response { app_id: 'b' icon_size: 64 }"},
      {"clipboard without text", [](auto& f) { return f.clipboardData(std::nullopt, 15); },
       header("MESSAGE_TYPE_CLIPBOARD_DATA", 15) + "clipboard_data { is_empty: true mime_type: 'text/plain' }"},
      {"clipboard with empty text", [](auto& f) { return f.clipboardData(std::string(), 16); },
       header("MESSAGE_TYPE_CLIPBOARD_DATA", 16) + "clipboard_data { mime_type: 'text/plain' text: '' }"},
      {"clipboard with text", [](auto& f) { return f.clipboardData(std::string("hello"), 17); },
       header("MESSAGE_TYPE_CLIPBOARD_DATA", 17) + "clipboard_data { mime_type: 'text/plain' text: 'hello' }"},
      {"host hello without UDP still carries key and port",
       [](auto& f) { return f.hostHello(testIdentity(), testConfiguration(), udpKey, false); },
       header("MESSAGE_TYPE_HOST_HELLO", 0) + "host_hello { host_id: '" + hostID +
           "' host_device_name: 'Studio' host_platform: 'macOS' host_version: '2.5.0' "
           "supported_features: [FEATURE_TELEMETRY_CONSENT, FEATURE_MOUSE_INPUT, FEATURE_KEYBOARD_INPUT, "
           "FEATURE_MEDIA_CONTROL, FEATURE_SYSTEM_CONTROL, FEATURE_CLIPBOARD_TEXT, FEATURE_APP_LAUNCHER, "
           "FEATURE_BROWSER_CONTROL] supported_mime_types: 'text/plain' max_clipboard_bytes: 262144 "
           "udp_port: 54322 lock_policy: LOCK_COMMAND_POLICY_UNLOCK_ONLY "
           "available_input_backends: INPUT_BACKEND_CORE_GRAPHICS active_input_backend: INPUT_BACKEND_CORE_GRAPHICS "
           "udp_key: '0123456789abcdef0123456789ABCDEF' }"},
  };
}

// For each row the built envelope must equal the parsed expectation; on failure the built envelope
// is printed with ShortDebugString.
TEST(EnvelopeFactory, EveryBuilderFillsHeaderAndPayload) {
  EnvelopeFactory factory([] { return fixedNow; });
  for (const auto& [name, build, expected] : cases()) {
    SCOPED_TRACE(name);
    Vemora_V1_Envelope built = build(factory);
    EXPECT_TRUE(messagesEqual(built, parsed(expected))) << built.ShortDebugString();
    // Presence matters on the wire: the one-of member is set even when the message is empty.
    EXPECT_EQ(decodeMessage<Vemora_V1_Envelope>(encodeMessage(built)).payload_case(), parsed(expected).payload_case());
  }
}

// Every host playback state, unspecified included, must become the wire value of the same name.
// The session's other fields stay at their defaults.
TEST(EnvelopeFactory, PlaybackStatesMapToTheirWireValues) {
  EnvelopeFactory factory([] { return fixedNow; });
  struct Mapping {
    HostMediaPlaybackState host;
    Vemora_V1_MediaPlaybackState wire;
  };
  for (auto [host, wire] : {Mapping{HostMediaPlaybackState::closed, v1::MEDIA_PLAYBACK_STATE_CLOSED},
                            Mapping{HostMediaPlaybackState::opened, v1::MEDIA_PLAYBACK_STATE_OPENED},
                            Mapping{HostMediaPlaybackState::changing, v1::MEDIA_PLAYBACK_STATE_CHANGING},
                            Mapping{HostMediaPlaybackState::stopped, v1::MEDIA_PLAYBACK_STATE_STOPPED},
                            Mapping{HostMediaPlaybackState::playing, v1::MEDIA_PLAYBACK_STATE_PLAYING},
                            Mapping{HostMediaPlaybackState::paused, v1::MEDIA_PLAYBACK_STATE_PAUSED},
                            Mapping{HostMediaPlaybackState::unspecified, v1::MEDIA_PLAYBACK_STATE_UNSPECIFIED}}) {
    HostMediaSession session;
    session.playbackState = host;
    EXPECT_EQ(factory.mediaState({std::nullopt, session}, 1).media_state().primary_session().playback_state(), wire);
  }
}

// The host state payload must encode to the bytes quoted in the wire vectors: fields 1 to 4, each
// a one-byte varint.
TEST(EnvelopeFactory, PayloadsEncodeToTheQuotedBytes) {
  EnvelopeFactory factory([] { return fixedNow; });
  EXPECT_EQ(encodeMessage(factory.hostState(HostLockState::locked, 1).host_state()),
            hexBytes("08 01 10 02 18 01 20 03"));

  // With supports_udp true, the hello must contain "40 01". The other quoted runs are the same
  // announcements as in the wire vector, and each is searched for anywhere in the encoding,
  // because the strings around them vary.
  Bytes hello = encodeMessage(factory.hostHello(testIdentity(), testConfiguration(), udpKey, true).host_hello());
  // Finds a run of bytes anywhere in the encoded hello; the order between runs is not checked.
  auto contains = [&](const char* quoted) {
    Bytes needle = hexBytes(quoted);
    return std::search(hello.begin(), hello.end(), needle.begin(), needle.end()) != hello.end();
  };
  for (const char* quoted :
       {"2A 08 28 01 02 03 04 05 14 1E", "38 80 80 10", "40 01", "48 B2 A8 03", "50 01", "5A 01 03", "60 03"}) {
    EXPECT_TRUE(contains(quoted)) << quoted;
  }
  // The search is for a single byte, so this passes only while no other byte of the hello equals
  // 0x68, for example a lowercase h in one of its text fields.
  EXPECT_FALSE(contains("68"));  // requires_hid_key_events_when_locked is false, so not written
}

// Worked cases: fixedNow gives fixedTimestamp. The epoch plus 999 microseconds rounds down to 0,
// and plus one millisecond gives 1. Any instant before the epoch, from 900 microseconds to a full
// day earlier, gives 0. The static helper and an ack built with that clock must agree on each
// value.
TEST(EnvelopeFactory, TimestampDropsTheFractionAndHasNoValueBefore1970) {
  struct Case {
    system_clock::time_point time;
    std::uint64_t expected;
  };
  auto epoch = system_clock::time_point{};
  for (auto [time, expected] : {Case{fixedNow, fixedTimestamp}, Case{epoch, 0}, Case{epoch + microseconds{999}, 0},
                                Case{epoch + milliseconds{1}, 1}, Case{epoch - microseconds{900}, 0},
                                Case{epoch - milliseconds{1}, 0}, Case{epoch - hours{24}, 0}}) {
    EXPECT_EQ(EnvelopeFactory::timestampMilliseconds(time), expected);
    EXPECT_EQ(EnvelopeFactory([time] { return time; }).ack(1).timestamp_ms(), expected);
  }
}

// The default factory's stamp must fall between two system_clock readings taken around the build.
// The bounds are inclusive because all three readings can fall in the same millisecond.
TEST(EnvelopeFactory, DefaultClockIsTheSystemClock) {
  auto before = EnvelopeFactory::timestampMilliseconds(system_clock::now());
  auto stamped = EnvelopeFactory().ack(1).timestamp_ms();
  auto after = EnvelopeFactory::timestampMilliseconds(system_clock::now());
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
}

// Cross-checks the encoding against protoc itself. The hello is written to a temporary file and
// decoded with the schema from the source tree.
TEST(EnvelopeFactory, HostHelloDecodesWithProtoc) {
  EnvelopeFactory factory([] { return fixedNow; });
  test::TemporaryDirectory directory;
  auto file = directory.path() / "hello.bin";
  Bytes encoded = encodeMessage(factory.hostHello(testIdentity(), testConfiguration(), udpKey, true));
  // Writes the encoded bytes as raw binary. If the file fails to open, the test stops before
  // anything is written.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(encoded.data(), 1, encoded.size(), out);
  std::fclose(out);

  std::string proto = (test::sourceDirectory() / "proto").string();
  // protoc reads the binary from standard input and prints text format; a nonzero exit status
  // means it could not decode the bytes.
  auto decoded = test::runCommand("protoc -I '" + proto + "' --decode=vemora.v1.Envelope '" + proto +
                                  "/vemora/v1/schema.proto' < '" + file.string() + "'");
  ASSERT_EQ(decoded.exitStatus, 0);
  // protoc prints fields in field-number order and leaves out defaults, so request_id 0 is
  // missing. The packed repeated enums appear one value per line.
  EXPECT_EQ(decoded.output,
            "version: 4\n"
            "msg_type: MESSAGE_TYPE_HOST_HELLO\n"
            "timestamp_ms: 1767225600123\n"
            "host_hello {\n"
            "  host_id: \"" +
                hostID +
                "\"\n"
                "  host_device_name: \"Studio\"\n"
                "  host_platform: \"macOS\"\n"
                "  host_version: \"2.5.0\"\n"
                "  supported_features: FEATURE_TELEMETRY_CONSENT\n"
                "  supported_features: FEATURE_MOUSE_INPUT\n"
                "  supported_features: FEATURE_KEYBOARD_INPUT\n"
                "  supported_features: FEATURE_MEDIA_CONTROL\n"
                "  supported_features: FEATURE_SYSTEM_CONTROL\n"
                "  supported_features: FEATURE_CLIPBOARD_TEXT\n"
                "  supported_features: FEATURE_APP_LAUNCHER\n"
                "  supported_features: FEATURE_BROWSER_CONTROL\n"
                "  supported_mime_types: \"text/plain\"\n"
                "  max_clipboard_bytes: 262144\n"
                "  supports_udp: true\n"
                "  udp_port: 54322\n"
                "  lock_policy: LOCK_COMMAND_POLICY_UNLOCK_ONLY\n"
                "  available_input_backends: INPUT_BACKEND_CORE_GRAPHICS\n"
                "  active_input_backend: INPUT_BACKEND_CORE_GRAPHICS\n"
                "  udp_key: \"0123456789abcdef0123456789ABCDEF\"\n"
                "}\n");
}

}  // namespace
}  // namespace vemora
