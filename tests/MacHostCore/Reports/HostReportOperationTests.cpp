/*
 * Checks hostReportOperation, which reads an envelope's message type and, for media and browser
 * commands, the payload's action, and gives the operation to report or nullopt. Media and browser
 * envelopes count only with the matching payload and a known, specified action. The app message
 * types count with or without their payload, and app close splits on its force flag; every other
 * type gives nullopt. The second test checks the raw string round trip and which feature the
 * operations at each end of a group belong to.
 */
#include "MacHostCore/Reports/HostReportOperation.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vemora {
namespace {

using Op = HostReportOperation;

// Builds an envelope with the protocol version and a type taken as a plain int, so numbers outside
// the schema's enum such as 99 can be sent; with no payload callback the envelope carries no
// payload at all.
Vemora_V1_Envelope envelope(int msgType, const std::function<void(Vemora_V1_Envelope&)>& payload = {}) {
  Vemora_V1_Envelope e;
  e.set_version(kProtocolVersion);
  e.set_msg_type(static_cast<Vemora_V1_MessageType>(msgType));
  if (payload) payload(e);
  return e;
}

// Media command envelope with the given action, cast from int for the same reason.
Vemora_V1_Envelope media(int action) {
  return envelope(v1::MESSAGE_TYPE_MEDIA_COMMAND, [action](auto& e) {
    e.mutable_media_command()->set_action(static_cast<Vemora_V1_MediaAction>(action));
  });
}

Vemora_V1_Envelope browser(int action) {
  return envelope(v1::MESSAGE_TYPE_BROWSER_COMMAND, [action](auto& e) {
    e.mutable_browser_command()->set_action(static_cast<Vemora_V1_BrowserAction>(action));
  });
}

// App close for a fixed app id; force true is expected as forceClose, false as close.
Vemora_V1_Envelope appClose(bool force) {
  return envelope(v1::MESSAGE_TYPE_APP_CLOSE, [force](auto& e) {
    e.mutable_app_close()->set_app_id("org.example.Editor");
    e.mutable_app_close()->set_force(force);
  });
}

TEST(HostReportOperation, EveryReportableEnvelopeGivesItsOperation) {
  struct Case {
    const char* name;
    Vemora_V1_Envelope envelope;
    std::optional<Op> expected;
  };
  // Each family is probed at its edges: unspecified and out-of-schema actions, a missing payload
  // and, for media, a payload of the wrong kind. An app close with no payload or with a launch
  // payload still gives close, not forceClose.
  const Case cases[] = {
      {"play/pause", media(v1::MEDIA_ACTION_PLAY_PAUSE), Op::playPause},
      {"next track", media(v1::MEDIA_ACTION_NEXT_TRACK), Op::nextTrack},
      {"previous track", media(v1::MEDIA_ACTION_PREV_TRACK), Op::previousTrack},
      {"volume up", media(v1::MEDIA_ACTION_VOLUME_UP), Op::volumeUp},
      {"volume down", media(v1::MEDIA_ACTION_VOLUME_DOWN), Op::volumeDown},
      {"mute", media(v1::MEDIA_ACTION_MUTE), Op::mute},
      // Reported before the level is checked, so an out-of-range level still counts.
      {"set volume 250",
       envelope(v1::MESSAGE_TYPE_MEDIA_COMMAND,
                [](auto& e) {
                  e.mutable_media_command()->set_action(v1::MEDIA_ACTION_SET_VOLUME);
                  e.mutable_media_command()->set_volume_level(250);
                }),
       Op::setVolume},
      {"media unspecified", media(v1::MEDIA_ACTION_UNSPECIFIED), std::nullopt},
      {"media action outside the schema", media(99), std::nullopt},
      {"media type without payload", envelope(v1::MESSAGE_TYPE_MEDIA_COMMAND), std::nullopt},
      {"media type with a browser payload",
       envelope(v1::MESSAGE_TYPE_MEDIA_COMMAND,
                [](auto& e) { e.mutable_browser_command()->set_action(v1::BROWSER_ACTION_BACK); }),
       std::nullopt},
      {"browser first", browser(v1::BROWSER_ACTION_BACK), Op::back},
      {"browser zoom reset", browser(v1::BROWSER_ACTION_ZOOM_RESET), Op::zoomReset},
      {"browser last", browser(v1::BROWSER_ACTION_FOCUS_OMNIBOX), Op::focusOmnibox},
      {"browser unspecified", browser(v1::BROWSER_ACTION_UNSPECIFIED), std::nullopt},
      {"browser action outside the schema", browser(16), std::nullopt},
      {"browser type without payload", envelope(v1::MESSAGE_TYPE_BROWSER_COMMAND), std::nullopt},
      {"app list", envelope(v1::MESSAGE_TYPE_APP_LIST_REQUEST, [](auto& e) { e.mutable_app_list_request(); }),
       Op::list},
      {"app list without payload", envelope(v1::MESSAGE_TYPE_APP_LIST_REQUEST), Op::list},
      {"app launch", envelope(v1::MESSAGE_TYPE_APP_LAUNCH, [](auto& e) { e.mutable_app_launch(); }), Op::launch},
      {"app activate without payload", envelope(v1::MESSAGE_TYPE_APP_ACTIVATE), Op::activate},
      {"app close", appClose(false), Op::close},
      {"app close forced", appClose(true), Op::forceClose},
      {"app close without payload", envelope(v1::MESSAGE_TYPE_APP_CLOSE), Op::close},
      {"app close type with a launch payload",
       envelope(v1::MESSAGE_TYPE_APP_CLOSE, [](auto& e) { e.mutable_app_launch(); }), Op::close},
      {"app icon", envelope(v1::MESSAGE_TYPE_APP_ICON_REQUEST, [](auto& e) { e.mutable_app_icon_request(); }),
       std::nullopt},
      {"system command",
       envelope(v1::MESSAGE_TYPE_SYSTEM_COMMAND,
                [](auto& e) { e.mutable_system_command()->set_action(v1::SYSTEM_ACTION_LOCK); }),
       std::nullopt},
      {"clipboard get", envelope(v1::MESSAGE_TYPE_CLIPBOARD_GET, [](auto& e) { e.mutable_clipboard_get(); }),
       std::nullopt},
      {"clipboard set", envelope(v1::MESSAGE_TYPE_CLIPBOARD_SET, [](auto& e) { e.mutable_clipboard_set(); }),
       std::nullopt},
      {"pointer motion", envelope(v1::MESSAGE_TYPE_MOUSE_MOVE, [](auto& e) { e.mutable_mouse_move(); }), std::nullopt},
      {"heartbeat", envelope(v1::MESSAGE_TYPE_HEARTBEAT, [](auto& e) { e.mutable_heartbeat(); }), std::nullopt},
      {"message type outside the schema", envelope(99), std::nullopt},
      {"unspecified", envelope(v1::MESSAGE_TYPE_UNSPECIFIED), std::nullopt},
  };
  // The case name is streamed into the failure message so a broken row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(hostReportOperation(c.envelope), c.expected) << c.name;
  }
  // Every wire browser action n is the operation at position n - 1.
  for (int action = v1::BROWSER_ACTION_BACK; action <= v1::BROWSER_ACTION_FOCUS_OMNIBOX; ++action) {
    // Covers every action between the two ends, which the table only samples at back, zoomReset
    // and focusOmnibox.
    EXPECT_EQ(hostReportOperation(browser(action)), allHostReportOperations.at(action - 1)) << action;
  }
}

TEST(HostReportOperation, RawValuesAndFeatures) {
  for (Op operation : allHostReportOperations) {
    // Each operation's raw value maps back to the same operation, so no two operations share a
    // name.
    EXPECT_EQ(hostReportOperation(rawValue(operation)), operation) << rawValue(operation);
  }
  EXPECT_EQ(hostReportOperation("forceClose"), Op::forceClose);
  // Lookup is exact: a capitalised name and the empty string give nullopt.
  EXPECT_EQ(hostReportOperation("ForceClose"), std::nullopt);
  EXPECT_EQ(hostReportOperation("previousTrack"), Op::previousTrack);
  EXPECT_EQ(hostReportOperation(""), std::nullopt);

  struct Case {
    Op operation;
    HostReportFeature feature;
  };
  // Pairs the operations at each end of every feature's group, so a shift in where one group ends
  // shows up here.
  const Case boundaries[] = {
      {Op::back, HostReportFeature::browser},     {Op::focusOmnibox, HostReportFeature::browser},
      {Op::playPause, HostReportFeature::media},  {Op::setVolume, HostReportFeature::media},
      {Op::list, HostReportFeature::appLauncher}, {Op::forceClose, HostReportFeature::appLauncher},
  };
  for (const Case& c : boundaries) EXPECT_EQ(feature(c.operation), c.feature) << rawValue(c.operation);
}

}  // namespace
}  // namespace vemora
