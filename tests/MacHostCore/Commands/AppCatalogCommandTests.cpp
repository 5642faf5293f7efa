/*
 * Checks how the host command router handles app catalog commands: list, icon, launch, activate
 * and close. Each case builds a fresh test::RouterBench and scripts its fake catalog or channel.
 * It then passes one command envelope to handle and compares four recordings as text: catalog
 * calls, envelopes sent, the report observer's begin and complete calls, and the runtime
 * delegate's calls. handle returns the exception that escaped, if any, so EXPECT_FALSE asserts
 * that none did. Expected answers are built with test::reply, test::ack and test::error for
 * request id 5.
 */
#include <gtest/gtest.h>

#include "MacHostCore/Commands/RouterTestBench.hpp"

namespace vemora {
namespace {

using test::error;
using test::RouterBench;
using test::Texts;

// editor fills every optional field: running, focused, three icon bytes, size 64. viewer leaves
// them false, absent or zero, so both the full and the sparse form of an entry are checked.
const HostAppInfo editor{"org.example.Editor", "Editor", true, true, Bytes{1, 2, 3}, 64};
const HostAppInfo viewer{"org.example.Viewer", "Viewer", false, false, std::nullopt, 0};

// Every app failure in these tests carries the launch-failed reason, whichever operation failed;
// only the operation name changes.
std::string appDetail(const std::string& operation) {
  return "app { operation: " + operation + " reason: APP_FAILURE_REASON_APP_LAUNCH_FAILED }";
}

TEST(AppCatalogCommands, AListAnswersWithTheCatalogInOrderWithOrWithoutIconsAndIsReported) {
  // Viewer's entry shows only id and name because false, absent and zero fields do not appear in
  // protobuf text form.
  const std::string both =
      "app_list_response { apps { app_id: \"org.example.Editor\" display_name: \"Editor\" is_running: true "
      "is_focused: true icon_png: \"\\001\\002\\003\" icon_size: 64 } "
      "apps { app_id: \"org.example.Viewer\" display_name: \"Viewer\" } }";
  struct Case {
    std::string request;
    std::vector<HostAppInfo> apps;
    std::string expectedCall;
    std::string expectedReply;
  };
  // The same reply is expected with and without include_icons. The flag reaches the catalog only
  // as list(true) or list(false), and the reply carries what the catalog returned. An empty
  // catalog gives an empty response.
  const Case cases[] = {
      {"app_list_request { include_icons: true }", {editor, viewer}, "list(true)", both},
      {"app_list_request {}", {editor, viewer}, "list(false)", both},
      {"app_list_request {}", {}, "list(false)", "app_list_response {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request + " " + std::to_string(c.apps.size()));
    RouterBench bench;
    bench.platform.apps->setApps(c.apps);
    // Flags 1 would ask for an acknowledgement, but a list is answered only by its response.
    EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_APP_LIST_REQUEST, c.request, 5, 1)));
    EXPECT_EQ(bench.platform.apps->calls(), Texts{c.expectedCall});
    EXPECT_EQ(bench.sent(), Texts{test::reply(v1::MESSAGE_TYPE_APP_LIST_RESPONSE, 5, c.expectedReply)});
    // Listing is reported as "list" and completes as a success.
    EXPECT_EQ(bench.reports->calls(), (Texts{"begin(list)", "complete(list,success)"}));
    // Listing never asks the runtime for a catalog push.
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

// The requested size is passed to the catalog unchanged, from 0 up to 1000, and the reply uses the
// catalog's own record, here size 64.
TEST(AppCatalogCommands, AnIconIsAskedForAtTheSizeAskedAndAnsweredWithTheServicesRecord) {
  // The catalog chooses the icon's size; the router passes the wish on as it came.
  for (std::uint32_t preferred : {0u, 8u, 100u, 1000u}) {
    SCOPED_TRACE(preferred);
    RouterBench bench;
    bench.platform.apps->setApps({editor});
    auto request = test::command(
        v1::MESSAGE_TYPE_APP_ICON_REQUEST,
        "app_icon_request { app_id: \"org.example.Editor\" preferred_size: " + std::to_string(preferred) + " }", 5, 1);
    // Both permission questions are answered yes, yet an icon request produces no report calls.
    EXPECT_FALSE(bench.handle(request, test::ScriptedPermission().answering({true, true})));
    EXPECT_EQ(bench.platform.apps->calls(), Texts{"icon(org.example.Editor," + std::to_string(preferred) + ")"});
    EXPECT_EQ(bench.sent(), Texts{test::reply(v1::MESSAGE_TYPE_APP_ICON_RESPONSE, 5,
                                              "app_icon_response { app_id: \"org.example.Editor\" "
                                              "icon_png: \"\\001\\002\\003\" icon_size: 64 }")});
    EXPECT_EQ(bench.reports->calls(), Texts{});
  }
}

// Each mutating command is tried with flags 0 and 1. A forced close is reported as forceClose,
// while its push reason stays app-close.
TEST(AppCatalogCommands, LaunchActivateAndCloseAreAcknowledgedWhenAskedThenAskForAnUnforcedCatalogPush) {
  struct Case {
    Vemora_V1_MessageType type;
    std::string payload;
    std::string call;
    std::string reason;
    std::string operation;
  };
  const Case cases[] = {
      {v1::MESSAGE_TYPE_APP_LAUNCH, "app_launch { app_id: \"org.example.Editor\" }", "launch(org.example.Editor)",
       "app-launch", "launch"},
      {v1::MESSAGE_TYPE_APP_ACTIVATE, "app_activate { app_id: \"org.example.Editor\" }", "activate(org.example.Editor)",
       "app-activate", "activate"},
      {v1::MESSAGE_TYPE_APP_CLOSE, "app_close { app_id: \"org.example.Editor\" }", "close(org.example.Editor,false)",
       "app-close", "close"},
      {v1::MESSAGE_TYPE_APP_CLOSE, "app_close { app_id: \"org.example.Editor\" force: true }",
       "close(org.example.Editor,true)", "app-close", "forceClose"},
  };
  for (const Case& c : cases) {
    for (std::uint32_t flags : {0u, 1u}) {
      SCOPED_TRACE(c.payload + " flags " + std::to_string(flags));
      RouterBench bench;
      EXPECT_FALSE(bench.handle(test::command(c.type, c.payload, 5, flags)));
      EXPECT_EQ(bench.platform.apps->calls(), Texts{c.call});
      // Flag 0 sends nothing and flag 1 sends one ack, so the push records sent=0 or sent=1.
      EXPECT_EQ(bench.sent(), flags ? Texts{test::ack(5)} : Texts{});
      // The acknowledgement, when there is one, is out before the push is asked for.
      EXPECT_EQ(bench.delegate->calls(),
                Texts{"queueAppCatalogStatePush(false," + c.reason + ",sent=" + std::to_string(flags) + ")"});
      EXPECT_EQ(bench.reports->calls(), (Texts{"begin(" + c.operation + ")", "complete(" + c.operation + ",success)"}));
    }
  }
}

// The service errors are kept. Operation failures and plain exceptions get the launch-failed code
// with the operation's app detail, while unsupported and authentication errors get their own codes
// and no detail.
TEST(AppCatalogCommands, FailuresCarryTheAppDetailOfTheirOperationUnlessTheErrorSaysMore) {
  struct Case {
    Vemora_V1_MessageType type;
    std::string payload;
    std::function<void(test::CallRecorder&)> failure;
    std::string answer;
    Texts reports;
  };
  const std::string message = "It did not work.";
  // Makes the named catalog call throw operationFailed with the shared message.
  auto failed = [&](std::string operation) {
    return test::failingNext(operation, HostError::operationFailed(message));
  };
  const Case cases[] = {
      {v1::MESSAGE_TYPE_APP_LAUNCH,
       "app_launch { app_id: \"x\" }",
       failed("launch"),
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, message, appDetail("APP_OPERATION_LAUNCH")),
       {"begin(launch)", "complete(launch,host(operationFailed))"}},
      {v1::MESSAGE_TYPE_APP_ACTIVATE,
       "app_activate { app_id: \"x\" }",
       test::failingNext("activate", std::runtime_error(message)),
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, message, appDetail("APP_OPERATION_ACTIVATE")),
       {"begin(activate)", "complete(activate,unknown)"}},
      {v1::MESSAGE_TYPE_APP_CLOSE,
       "app_close { app_id: \"x\" }",
       failed("close"),
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, message, appDetail("APP_OPERATION_CLOSE")),
       {"begin(close)", "complete(close,host(operationFailed))"}},
      {v1::MESSAGE_TYPE_APP_CLOSE,
       "app_close { app_id: \"x\" force: true }",
       failed("close"),
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, message, appDetail("APP_OPERATION_FORCE_CLOSE")),
       {"begin(forceClose)", "complete(forceClose,host(operationFailed))"}},
      {v1::MESSAGE_TYPE_APP_LIST_REQUEST,
       "app_list_request {}",
       failed("list"),
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, message, appDetail("APP_OPERATION_LIST")),
       {"begin(list)", "complete(list,host(operationFailed))"}},
      // The fake catalog does not know the app.
      {v1::MESSAGE_TYPE_APP_ICON_REQUEST,
       "app_icon_request { app_id: \"x\" }",
       [](test::CallRecorder&) {},
       error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, "App not found.", appDetail("APP_OPERATION_ICON")),
       {}},
      {v1::MESSAGE_TYPE_APP_LAUNCH,
       "app_launch { app_id: \"x\" }",
       test::failingNext("launch", HostError::unsupported(message)),
       error(5, v1::ERROR_CODE_NOT_SUPPORTED, message),
       {"begin(launch)", "complete(launch,host(unsupported))"}},
      {v1::MESSAGE_TYPE_APP_LAUNCH,
       "app_launch { app_id: \"x\" }",
       test::failingNext("launch", HostError::authenticationFailed(message)),
       error(5, v1::ERROR_CODE_AUTHENTICATION_FAILED, message),
       {"begin(launch)", "complete(launch,host(authenticationFailed))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    RouterBench bench;
    // The fake is armed before handle, so the first call by that name throws.
    c.failure(*bench.platform.apps);
    EXPECT_FALSE(bench.handle(test::command(c.type, c.payload, 5, 1)));
    EXPECT_EQ(bench.sent(), Texts{c.answer});
    EXPECT_EQ(bench.reports->calls(), c.reports);
    // No failure case asks for a catalog push.
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

TEST(AppCatalogCommands, AnUndeliverableAnswerIsAnsweredWithAnErrorQueuesNoPushAndStillReportsSuccess) {
  const std::tuple<Vemora_V1_MessageType, std::string, std::string, std::string> cases[] = {
      {v1::MESSAGE_TYPE_APP_LAUNCH, "app_launch { app_id: \"x\" }", "APP_OPERATION_LAUNCH", "launch"},
      {v1::MESSAGE_TYPE_APP_LIST_REQUEST, "app_list_request {}", "APP_OPERATION_LIST", "list"},
  };
  for (const auto& [type, payload, operation, report] : cases) {
    SCOPED_TRACE(payload);
    RouterBench bench;
    // Only the first send throws. The ack or list response is lost, and the error envelope that
    // follows goes out carrying the transport's message and the operation's detail.
    bench.channel->failNextSends(1, std::make_exception_ptr(HostError::transportUnavailable("Connection lost.")));
    EXPECT_FALSE(bench.handle(test::command(type, payload, 5, 1)));
    EXPECT_EQ(bench.sent(),
              Texts{error(5, v1::ERROR_CODE_APP_LAUNCH_FAILED, "Connection lost.", appDetail(operation))});
    // With the answer undelivered, no push is queued, even though the operation itself succeeded.
    EXPECT_EQ(bench.delegate->calls(), Texts{});
    EXPECT_EQ(bench.reports->calls(), (Texts{"begin(" + report + ")", "complete(" + report + ",success)"}));
  }
}

TEST(AppCatalogCommands, WithoutTheRuntimeALaunchIsStillAcknowledgedAndReported) {
  RouterBench bench;
  // Resetting the delegate leaves the router with no runtime to push to; the launch is still
  // performed, acked and reported.
  bench.delegate.reset();
  EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_APP_LAUNCH, "app_launch { app_id: \"x\" }", 5, 1)));
  EXPECT_EQ(bench.sent(), Texts{test::ack(5)});
  EXPECT_EQ(bench.reports->calls(), (Texts{"begin(launch)", "complete(launch,success)"}));
}

}  // namespace
}  // namespace vemora
