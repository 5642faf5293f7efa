#include "HostMenuApp/App/ApplicationMain.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/FileProblems.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "Base/Support/ProcessOnlyEnvironment.hpp"
#include "HostMenuApp/App/QuitSignals.hpp"
#include "HostMenuApp/App/VemoraHostMenuApp.hpp"
#include "HostMenuApp/App/linux/QtThemeFolders.hpp"
#include "HostMenuApp/App/linux/SettingsFolderInstanceLock.hpp"
#include "HostMenuApp/Services/ControllerTelemetryReporting.hpp"
#include "HostMenuApp/Services/InProcessHostController.hpp"
#include "HostMenuApp/Support/AppRuntimeOptions.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "MacHostCore/HostStateFolder.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"
#include "MainActor/MainAsync.hpp"
#include "MainActor/MainTask.hpp"
#include "MainActor/QtMessageRoute.hpp"
#include "Telemetry/TelemetryDeployment.hpp"
#include "UserDefaults/SettingsFolder.hpp"
#include "UserDefaults/UserDefaults.hpp"

// Last: its macros (Bool, Status, None) break Qt's headers.
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

namespace {

MainTask awaitThenMark(MainAsync<void> work, bool* ended) {
  co_await std::move(work);
  *ended = true;
}

// Processes the GUI thread's events until `work` has ended, and those already
// posted in any case: the tasks that the models cancelled as they went end there.
void finishOnGuiThread(MainAsync<void> work) {
  bool ended = false;
  awaitThenMark(std::move(work), &ended);
  QCoreApplication::processEvents();
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void printTrayLine(LogSeverity severity, const std::string& text) {
  printLine(LogCategory::tray, severity, ConsoleStream::error, text);
}

// One of the launch's own lines: "vemora-host: " and `text` as a sentence.
void printLaunchLine(LogSeverity severity, const std::string& text) {
  printTrayLine(severity, "vemora-host: " + text + (text.ends_with('.') ? "" : "."));
}

// What the launch's look through the state folder, the settings folder and the
// deployment file found.
FileProblems storedFileProblems(const std::filesystem::path& stateFolder) {
  FileProblems problems;
  HostStateFolder::check(stateFolder, problems);
  SettingsFolder::check(UserDefaults::defaultFolder(), problems);
  if (const std::optional<FileProblem>& refusal = TelemetryDeployment::current().refusal) problems.add(*refusal);
  return problems;
}

void printProblems(const FileProblems& problems) {
  for (const std::string& line : problems.lines()) {
    printLaunchLine(LogSeverity::error, line);
  }
}

}  // namespace

int runVemoraHostMenuApp(const char* programName, const HostServicesFactoryMaker& makeFactory) {
  const AppRuntimeOptions options = AppRuntimeOptions::process();
  // Before anything that needs a display, a folder or the settings.
  if (options.asksForHelp()) {
    std::fwrite(launch_option::usage.data(), 1, launch_option::usage.size(), stdout);  // asked for: output
    return 0;
  }
  if (const std::optional<std::string> unknown = options.unknownArgument()) {
    std::string_view usage = launch_option::usage;
    usage.remove_suffix(1);  // the line feed that printLine adds
    printTrayLine(LogSeverity::error,
                  "vemora-host: unknown argument \"" + lineSafe(*unknown) + "\".\n" + std::string(usage));
    return 2;
  }
  QtMessageRoute qtMessages;
  const std::filesystem::path stateFolder = options.effectiveStateDirectory();
  // Before anything reads the settings: a launch that hands over never touches them.
  SettingsFolderInstanceLock::Claim instance = SettingsFolderInstanceLock::claim(UserDefaults::defaultFolder());
  switch (instance.outcome) {
    case SettingsFolderInstanceLock::Outcome::handedOver:
      printTrayLine(LogSeverity::info, "vemora-host: already running; its window was brought forward.");
      return 0;
    case SettingsFolderInstanceLock::Outcome::firstUnreachable:
      printLaunchLine(LogSeverity::error, instance.problem);
      return 1;
    case SettingsFolderInstanceLock::Outcome::unusable: {
      // A refused settings folder is seldom the only problem: every one is
      // named, so that one launch tells the user all there is to mend.
      const FileProblems problems = storedFileProblems(stateFolder);
      if (problems.empty()) printLaunchLine(LogSeverity::error, instance.problem);
      printProblems(problems);
      return 1;
    }
    case SettingsFolderInstanceLock::Outcome::first:
      if (!instance.problem.empty()) printLaunchLine(LogSeverity::warning, instance.problem);
      break;
  }
  // The host's key and the phones it trusts live in the state folder, and the
  // deployment names where analytics go and with which key. Our own folder at
  // a looser mode is made private; one that stays writable by others, one below
  // a folder that another user controls, one that holds a file of another user,
  // and a deployment file that another user could have written are not started
  // on.
  if (const FileProblems problems = storedFileProblems(stateFolder); !problems.empty()) {
    printProblems(problems);
    return 1;
  }
  try {
    HostStateFolder::make(stateFolder);
  } catch (const PrivateFolderError& error) {
    printLaunchLine(LogSeverity::error, error.what());
    return 1;
  }

  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || !xDisplayOpens(display)) {
    printTrayLine(LogSeverity::error, std::string("vemora-host: the tray application needs an X display (DISPLAY is ") +
                                          (display == nullptr || *display == '\0' ? "not set" : "not reachable") +
                                          "); vemora-host-headless runs the host without one.");
    return 1;
  }
  setForThisProcessOnly("QT_QPA_PLATFORM", "xcb");
  keepQtOutOfThemeFolders();

  // The end, in this order, each part ending what it owns:
  // 1. the application object runs the ordered quit (the host stopped gracefully,
  //    the end confirmed within a second), then its windows and models go, and
  //    the tasks they cancel end on the GUI thread's next turn;
  // 2. the host controller waits for its operations under way (a stop that
  //    outlasted the quit's bound among them), stops a runtime still running, and
  //    lets go of it and its desktop services;
  // 3. the Qt application goes, then the quit signals;
  // 4. the core's thread, which all of the above use, runs the work they left
  //    until none is left, and ends.
  // Nothing is cut short by a timer here: each operation is bounded where it runs.
  // The settings folder's lock is held until everything has ended.
  PlatformThread core("vemora-core");
  // Before anything starts, so that a signal during start-up is not lost.
  QuitSignals quitSignals(core.executor());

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
    auto controller = InProcessHostController::create(makeFactory(core.executor()), telemetry);
    {
      VemoraHostMenuApp app(VemoraHostMenuApp::makeAppModel(controller, telemetry), telemetry, &application);
      quitSignals.forwardToApplication();
      app.launch();
      if (instance.lock) instance.lock->serveHandovers(app, [&app] { app.presentMainWindow(); });
      status = application.exec();
      // No image is wanted any more: the decoders end now, so that the end
      // below waits for none of them.
      ImageDecoderProcess::endAll();
      app.finishTermination();
    }
    finishOnGuiThread(controller->shutDown());
  }
  return status;
}

}  // namespace vemora
