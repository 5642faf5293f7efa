/*
 * Covers clipboard reads and writes through the router. A get passes its size limit to the fake
 * clipboard and answers with clipboard data or a size error. A set accepts only text under an
 * empty or exact text/plain type. Helpers build the expected clipboard_data summary and the get
 * request, which uses request id 5 and flags 1. Failures are answered according to their error
 * kind. The tests also check the stored contents, which shows that a refused or failed write
 * leaves the old text in place.
 */
#include <gtest/gtest.h>

#include "MacHostCore/Commands/RouterTestBench.hpp"

namespace vemora {
namespace {

using test::error;
using test::RouterBench;
using test::Texts;

// is_empty is set only when there is no text, while an empty string is still sent as text, so "no
// clipboard" and "empty text" stay distinct. The mime type is always text/plain.
std::string clipboardData(std::uint64_t requestID, const std::optional<std::string>& text) {
  Vemora_V1_Envelope envelope;
  envelope.set_msg_type(v1::MESSAGE_TYPE_CLIPBOARD_DATA);
  envelope.set_request_id(requestID);
  Vemora_V1_ClipboardData& data = *envelope.mutable_clipboard_data();
  data.set_is_empty(!text);
  data.set_mime_type("text/plain");
  if (text) data.set_text(*text);
  return test::summary(envelope);
}

// Asking for image/png still gets a text/plain answer, so the preferred type does not steer the
// read.
Vemora_V1_Envelope clipboardGet(std::uint32_t maxSize) {
  return test::command(v1::MESSAGE_TYPE_CLIPBOARD_GET,
                       "clipboard_get { preferred_types: \"image/png\" max_size: " + std::to_string(maxSize) + " }", 5,
                       1);
}

TEST(ClipboardCommands, AReadAnswersWithTheTextOrAnEmptyClipboardWithinTheLimitAskedFor) {
  struct Case {
    std::optional<std::string> contents;
    std::uint32_t maxSize;
    std::string expectedCall;
    std::string expectedAnswer;
  };
  // 262,144 bytes is the limit that applies when max_size is 0, as the expected getText(262144)
  // shows.
  const std::string atDefaultLimit(262'144, 'x');
  // The largest 32-bit value passes through unchanged. Exactly 4 bytes fit under a limit of 4 and
  // a fifth byte is refused, so the limit is inclusive.
  const Case cases[] = {
      {"hello", 0, "getText(262144)", clipboardData(5, "hello")},
      {std::nullopt, 1, "getText(1)", clipboardData(5, std::nullopt)},
      {"", 4'294'967'295u, "getText(4294967295)", clipboardData(5, "")},
      {"abcd", 4, "getText(4)", clipboardData(5, "abcd")},
      {"abcde", 4, "getText(4)", error(5, v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, "Clipboard text exceeds 4 bytes.")},
      // Four characters, five bytes: the limit counts UTF-8 bytes.
      {"abc\xC3\xA9", 4, "getText(4)",
       error(5, v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, "Clipboard text exceeds 4 bytes.")},
      {"\xC3\xA4\xC3\xB6", 4, "getText(4)", clipboardData(5, "\xC3\xA4\xC3\xB6")},
      {atDefaultLimit, 0, "getText(262144)", clipboardData(5, atDefaultLimit)},
      {atDefaultLimit + "x", 0, "getText(262144)",
       error(5, v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, "Clipboard text exceeds 262144 bytes.")},
  };
  for (const Case& c : cases) {
    // The trace is cut to 10 characters so that the 262,144-byte case stays readable.
    SCOPED_TRACE(c.contents.value_or("(none)").substr(0, 10) + " limit " + std::to_string(c.maxSize));
    RouterBench bench;
    bench.platform.clipboard->setContents(c.contents);
    EXPECT_FALSE(bench.handle(clipboardGet(c.maxSize)));
    // The service always receives the limit, even in the cases that end in a size error.
    EXPECT_EQ(bench.platform.clipboard->calls(), Texts{c.expectedCall});
    EXPECT_EQ(bench.sent(), Texts{c.expectedAnswer});
    // Clipboard reads are never reported.
    EXPECT_EQ(bench.reports->calls(), Texts{});
  }
}

// operationFailed becomes CLIPBOARD_UNAVAILABLE and protocolViolation becomes INVALID_MESSAGE,
// whether the error comes from the service or from the channel.
TEST(ClipboardCommands, FailuresOfTheServiceOrOfTheReplyAreAnsweredByTheirKind) {
  struct Case {
    Vemora_V1_Envelope command;
    std::function<void(RouterBench&)> script;
    std::string answer;
  };
  auto set = test::command(v1::MESSAGE_TYPE_CLIPBOARD_SET, "clipboard_set { text: \"new\" }", 5, 1);
  const Case cases[] = {
      {clipboardGet(0),
       [](RouterBench& b) { b.platform.clipboard->failNext("getText", HostError::operationFailed("No display.")); },
       error(5, v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, "No display.")},
      {set,
       [](RouterBench& b) { b.platform.clipboard->failNext("setText", HostError::operationFailed("No display.")); },
       error(5, v1::ERROR_CODE_CLIPBOARD_UNAVAILABLE, "No display.")},
      {set,
       [](RouterBench& b) { b.platform.clipboard->failNext("setText", HostError::protocolViolation("Bad text.")); },
       error(5, v1::ERROR_CODE_INVALID_MESSAGE, "Bad text.")},
      // A reply too large for one frame is refused by the channel with its own message.
      {clipboardGet(0),
       [](RouterBench& b) {
         // Only the clipboard_data send fails, so the error envelope that follows it is delivered.
         b.channel->failNextSends(
             1, std::make_exception_ptr(HostError::protocolViolation("Frame exceeds the size limit.")));
       },
       error(5, v1::ERROR_CODE_INVALID_MESSAGE, "Frame exceeds the size limit.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    RouterBench bench;
    bench.platform.clipboard->setContents("old");
    c.script(bench);
    EXPECT_FALSE(bench.handle(c.command));
    EXPECT_EQ(bench.sent(), Texts{c.answer});
    // A failed write, or a failed read reply, leaves the stored text as it was.
    EXPECT_EQ(bench.platform.clipboard->contents(), "old");
  }
}

TEST(ClipboardCommands, AWriteUnderAnEmptyOrPlainTextTypeReplacesTheTextThenAcknowledges) {
  // An empty payload, or text/plain with no text, writes an empty string instead of being refused.
  const std::pair<std::string, std::string> cases[] = {
      {"clipboard_set { text: \"hi there\" }", "hi there"},
      {"clipboard_set { mime_type: \"text/plain\" text: \"\" }", ""},
      {"clipboard_set { mime_type: \"text/plain\" }", ""},
      {"", ""},
  };
  for (const auto& [payload, expected] : cases) {
    SCOPED_TRACE(payload);
    RouterBench bench;
    bench.platform.clipboard->setContents("before");
    EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_CLIPBOARD_SET, payload, 5, 1)));
    EXPECT_EQ(bench.platform.clipboard->contents(), expected);
    EXPECT_EQ(bench.sent(), Texts{test::ack(5)});
    // Writes are acked but neither reported nor pushed to the runtime.
    EXPECT_EQ(bench.reports->calls(), Texts{});
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

TEST(ClipboardCommands, AWriteOfAnotherTypeOrOfBinaryDataLeavesTheClipboardAsItWas) {
  const std::string otherType = "Only text/plain clipboard payloads are supported.";
  const std::string binary = "Only text clipboard payloads are supported.";
  // The type must match text/plain exactly: case, parameters and surrounding spaces all cause a
  // refusal. Any binary_data, even empty, is refused with its own message. When the type is also
  // wrong, the type message is the one sent.
  const std::pair<std::string, std::string> cases[] = {
      {"clipboard_set { mime_type: \"TEXT/PLAIN\" text: \"x\" }", otherType},
      {"clipboard_set { mime_type: \"text/plain; charset=utf-8\" text: \"x\" }", otherType},
      {"clipboard_set { mime_type: \" text/plain\" text: \"x\" }", otherType},
      {"clipboard_set { mime_type: \"image/png\" binary_data: \"\\211PNG\" }", otherType},
      {"clipboard_set { binary_data: \"\\211PNG\" }", binary},
      {"clipboard_set { mime_type: \"text/plain\" binary_data: \"\" }", binary},
  };
  for (const auto& [payload, message] : cases) {
    SCOPED_TRACE(payload);
    RouterBench bench;
    bench.platform.clipboard->setContents("before");
    EXPECT_FALSE(bench.handle(test::command(v1::MESSAGE_TYPE_CLIPBOARD_SET, payload, 5, 1)));
    EXPECT_EQ(bench.sent(), Texts{error(5, v1::ERROR_CODE_NOT_SUPPORTED, message)});
    // A refused write never reaches the clipboard service.
    EXPECT_EQ(bench.platform.clipboard->calls(), Texts{});
    EXPECT_EQ(bench.platform.clipboard->contents(), "before");
  }
}

}  // namespace
}  // namespace vemora
