// Qt's messages through the host's log: with their severity, and in the bytes
// Qt's own handler would have printed.
#include "MainActor/QtMessageRoute.hpp"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "Base/Support/ConsoleLines.hpp"
#include "support/RecordedLogLines.hpp"

namespace vemora {
namespace {

Q_LOGGING_CATEGORY(routeTestCategory, "vemora.test")

// Qt's pattern when none is set.
const QString kDefaultPattern = QStringLiteral("%{if-category}%{category}: %{endif}%{message}");

struct Message {
  std::function<void()> send;
  LogSeverity severity;
  std::string text;  // with the default pattern
};

const std::vector<Message>& messages() {
  static const std::vector<Message> all = {
      {[] { qDebug() << "debug" << 3; }, LogSeverity::info, "debug 3"},
      {[] { qInfo("an info"); }, LogSeverity::info, "an info"},
      {[] { qWarning("a warning about %s", "something"); }, LogSeverity::warning, "a warning about something"},
      {[] { qCWarning(routeTestCategory) << "a category's warning"; }, LogSeverity::warning,
       "vemora.test: a category's warning"},
      {[] { qCritical("a critical message"); }, LogSeverity::error, "a critical message"},
      {[] { qWarning("%s", ""); }, LogSeverity::warning, ""},
  };
  return all;
}

// What standard error shows of every message.
std::string printedOnStandardError() {
  testing::internal::CaptureStderr();
  for (const Message& message : messages()) message.send();
  return testing::internal::GetCapturedStderr();
}

struct QtMessageRouteTest : ::testing::Test {
  ~QtMessageRouteTest() override { qSetMessagePattern(kDefaultPattern); }
};

TEST_F(QtMessageRouteTest, EachQtMessageReachesTheSinkAsQtsWithItsSeverityAndText) {
  test::RecordedLogLines logged;
  QtMessageRoute route;
  for (const Message& message : messages()) message.send();

  std::vector<LogLine> expected;
  for (const Message& message : messages()) {
    expected.push_back({LogCategory::qt, message.severity, ConsoleStream::error, message.text});
  }
  EXPECT_EQ(logged.lines(), expected);
}

// Whatever the message pattern, standard error shows the same bytes with the
// route as without it.
TEST_F(QtMessageRouteTest, StandardErrorShowsWhatQtsOwnHandlerPrints) {
  const QString patterns[] = {
      kDefaultPattern,
      QStringLiteral("[%{type}] %{category} %{function}: %{message}"),
      // Prints nothing but debug messages; Qt's handler then prints no line at all.
      QStringLiteral("%{if-debug}%{message}%{endif}"),
  };
  for (const QString& pattern : patterns) {
    SCOPED_TRACE(pattern.toStdString());
    qSetMessagePattern(pattern);
    const std::string byQt = printedOnStandardError();
    QtMessageRoute route;
    EXPECT_EQ(printedOnStandardError(), byQt);
  }
  qSetMessagePattern(kDefaultPattern);
  std::string expected;
  for (const Message& message : messages()) expected += message.text + "\n";
  EXPECT_EQ(printedOnStandardError(), expected);
}

std::vector<std::string> handledElsewhere;

TEST_F(QtMessageRouteTest, ItsEndPutsBackTheHandlerItReplaced) {
  handledElsewhere.clear();
  QtMessageHandler qtDefault = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
    handledElsewhere.push_back(message.toStdString());
  });
  test::RecordedLogLines logged;
  {
    QtMessageRoute route;
    qWarning("routed");
  }
  qWarning("handled elsewhere");
  qInstallMessageHandler(qtDefault);

  EXPECT_EQ(logged.lines(),
            (std::vector<LogLine>{{LogCategory::qt, LogSeverity::warning, ConsoleStream::error, "routed"}}));
  EXPECT_EQ(handledElsewhere, std::vector<std::string>{"handled elsewhere"});
}

}  // namespace
}  // namespace vemora
