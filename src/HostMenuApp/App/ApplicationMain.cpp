#include "HostMenuApp/App/ApplicationMain.hpp"

#include <QApplication>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "HostMenuApp/App/VemoraHostMenuApp.hpp"
#include "HostMenuApp/App/linux/SettingsFolderInstanceLock.hpp"
#include "HostMenuApp/Services/ControllerTelemetryReporting.hpp"
#include "HostMenuApp/Services/InProcessHostController.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "MainActor/MainPost.hpp"
#include "MainActor/QtMessageRoute.hpp"
#include "UserDefaults/UserDefaults.hpp"

// Last: its macros (Bool, Status, None) break Qt's headers.
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

namespace {

// A stop that outlived the quit's bound may still hold the host, and the host's
// last tasks may still run on the io_context; each gets this long to end.
constexpr std::chrono::seconds kLastTasksBound{2};

// Each signal asks the application to quit; the application object decides what
// that means.
void forwardQuitSignals(asio::signal_set& signals) {
  signals.async_wait([&signals](const std::error_code& error, int) {
    if (error) return;
    detail::postToMain(detail::mainApplication(), [] { QCoreApplication::quit(); });
    forwardQuitSignals(signals);
  });
}

// Processes the GUI thread's events until `done` holds or the bound passes.
template <class Condition>
void processEventsUntil(Condition done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

void printTrayLine(LogSeverity severity, const std::string& text) {
  printLine(LogCategory::tray, severity, ConsoleStream::error, text);
}

}  // namespace

int runVemoraHostMenuApp(const char* programName, const HostServicesFactoryMaker& makeFactory) {
  QtMessageRoute qtMessages;
  // Before anything reads the settings: a launch that hands over never touches them.
  SettingsFolderInstanceLock::Claim instance = SettingsFolderInstanceLock::claim(UserDefaults::defaultFolder());
  switch (instance.outcome) {
    case SettingsFolderInstanceLock::Outcome::handedOver:
      printTrayLine(LogSeverity::info, "vemora-host: already running; its window was brought forward.");
      return 0;
    case SettingsFolderInstanceLock::Outcome::firstUnreachable:
      printTrayLine(LogSeverity::error, "vemora-host: " + instance.problem + ".");
      return 1;
    case SettingsFolderInstanceLock::Outcome::first:
      if (!instance.problem.empty()) printTrayLine(LogSeverity::warning, "vemora-host: " + instance.problem + ".");
      break;
  }

  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || !xDisplayOpens(display)) {
    printTrayLine(LogSeverity::error, std::string("vemora-host: the tray application needs an X display (DISPLAY is ") +
                                          (display == nullptr || *display == '\0' ? "not set" : "not reachable") +
                                          "); vemora-host-headless runs the host without one.");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");

  asio::io_context core(1);
  auto work = asio::make_work_guard(core);
  asio::signal_set signals(core, SIGINT, SIGTERM, SIGHUP);
  std::promise<void> coreEnded;
  std::thread coreThread([&] {
    nameThisThread("vemora-core");
    core.run();
    coreEnded.set_value();
  });

  int status = 0;
  {
    // Qt keeps references to these for the application's lifetime. The launch
    // options are not handed on: Qt would take some of them for its own.
    static int argc = 1;
    static std::string name;
    static char* argv[] = {nullptr, nullptr};
    name = programName;
    argv[0] = name.data();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vemora-host"));

    auto telemetry = std::make_shared<ControllerTelemetryReporting>(Telemetry::shared());
    auto controller = InProcessHostController::create(makeFactory(core.get_executor()), telemetry);
    {
      VemoraHostMenuApp app(VemoraHostMenuApp::makeAppModel(controller, telemetry), telemetry, &application);
      asio::post(core, [&signals] { forwardQuitSignals(signals); });
      app.launch();
      if (instance.lock) instance.lock->serveHandovers(app, [&app] { app.presentMainWindow(); });
      status = application.exec();
      app.finishTermination();
      asio::post(core, [&signals] { signals.cancel(); });
    }
    // Every operation holds the controller until it ends.
    processEventsUntil([&] { return controller.use_count() == 1; }, kLastTasksBound);
    controller.reset();
    QCoreApplication::processEvents();
  }

  work.reset();
  if (coreEnded.get_future().wait_for(kLastTasksBound) != std::future_status::ready) core.stop();
  coreThread.join();
  return status;
}

}  // namespace vemora
