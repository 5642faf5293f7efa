#include "MainActor/QtMessageRoute.hpp"

#include <QByteArray>
#include <QString>
#include <string_view>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"

namespace vemora {

namespace {

LogSeverity severityOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
      return LogSeverity::info;
    case QtWarningMsg:
      return LogSeverity::warning;
    case QtCriticalMsg:
    case QtFatalMsg:
      return LogSeverity::error;
  }
  return LogSeverity::error;
}

void route(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString formatted = qFormatLogMessage(type, context, message);
  // Qt's own handler prints nothing for a pattern that yields nothing.
  if (formatted.isNull()) return;
  const QByteArray text = formatted.toLocal8Bit();
  // Qt's handler prints the text as a C string, up to a NUL it may hold. Qt's
  // words may carry names from outside (a theme's file, a window's title).
  printLine(LogCategory::qt, severityOf(type), ConsoleStream::error, lineSafe(std::string_view(text.constData())));
}

}  // namespace

QtMessageRoute::QtMessageRoute() : replaced_(qInstallMessageHandler(route)) {}

QtMessageRoute::~QtMessageRoute() { qInstallMessageHandler(replaced_); }

}  // namespace vemora
