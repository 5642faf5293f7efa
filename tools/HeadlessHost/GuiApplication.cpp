#include "HeadlessHost/GuiApplication.hpp"

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/ProcessOnlyEnvironment.hpp"

// Last: its macros (Bool, Status, None) break Qt's headers.
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

namespace {

void diagnostic(LogSeverity severity, const std::string& line) {
  printLine(LogCategory::headless, severity, ConsoleStream::error, line);
}

}  // namespace

std::unique_ptr<QCoreApplication> makeGuiApplication(const char* programName) {
  // Qt keeps references to these for the application's lifetime. The host's own
  // arguments are not handed on: Qt would take some of them for its own options.
  static int argc = 1;
  static std::string name;
  static char* argv[] = {nullptr, nullptr};
  name = programName;
  argv[0] = name.data();

  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    diagnostic(LogSeverity::warning, "No X display (DISPLAY is not set): the host runs without the desktop.");
    return std::make_unique<QCoreApplication>(argc, argv);
  }
  if (!xDisplayOpens(display)) {
    diagnostic(LogSeverity::warning,
               "The X display " + lineSafe(display) + " cannot be opened: the host runs without the desktop.");
    return std::make_unique<QCoreApplication>(argc, argv);
  }
  setForThisProcessOnly("QT_QPA_PLATFORM", "xcb");
  diagnostic(LogSeverity::info, "GUI thread on the X display " + lineSafe(display) + ".");
  return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace vemora
