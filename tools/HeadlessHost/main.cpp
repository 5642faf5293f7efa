// vemora-host-headless: the host runtime over the desktop's services, without the
// tray application. Standard output is its display: the ports it listens on and
// the pairing URL, which is shown nowhere else; the input injector's dry-run
// and failure lines and the core's lines on failed connections, rejected
// datagrams and failed injections appear there too. Standard error carries the
// runtime's diagnostics, escaped task failures, the mDNS publisher's lines and
// Qt's messages. Every line but the display's is a diagnostic line of the host's
// one log (printLine); the display is written past it.
//
// The main thread runs the Qt event loop (the GUI thread the desktop services use);
// the runtime's io_context runs on a thread of its own, where the signals are
// handled too. The loop ends once the runtime has stopped.
#include <QMetaObject>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/FileProblems.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "HeadlessHost/GuiApplication.hpp"
#include "HeadlessHost/HeadlessTelemetry.hpp"
#include "HeadlessHost/LaunchOptions.hpp"
#include "MacHostCore/Discovery/NetworkInterface.hpp"
#include "MacHostCore/HostStateFolder.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"
#include "MacHostPlatform/MacPlatformServicesFactory.hpp"
#include "MainActor/QtMessageRoute.hpp"
#include "Telemetry/TelemetryDeployment.hpp"
#include "UserDefaults/SettingsFolder.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace vemora {
namespace {

constexpr std::chrono::duration<double> kPairingWindow = std::chrono::minutes(5);
constexpr std::chrono::nanoseconds kAppCatalogPollInterval = std::chrono::seconds(1);
constexpr std::chrono::duration<double> kStopTimeout = std::chrono::seconds(1);

void printDiagnostic(LogSeverity severity, const std::string& line) {
  printLine(LogCategory::headless, severity, ConsoleStream::error, line);
}

// The one line of a launch that stops for `why`.
void refuseToStart(const std::string& why) {
  printDiagnostic(LogSeverity::error, "The host could not start: " + why + (why.ends_with('.') ? "" : "."));
}

// The host's display, not a diagnostic: no log sink takes it from standard output.
void display(const std::string& line) { writeConsoleLine(ConsoleStream::output, line); }

void showPairingCode(const HostRuntimeSnapshot& snapshot) {
  display("Pairing code, valid for " +
          std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kPairingWindow).count()) +
          " minutes (SIGHUP shows a new one):");
  display(snapshot.qrPayload);
}

HostConfiguration configurationFrom(const HeadlessHostOptions& options) {
  HostConfiguration configuration;
  configuration.stateDirectory = options.stateDirectory;
  configuration.tcpPort = options.tcpPort;
  configuration.udpPort = options.udpPort;
  configuration.hostName = HostConfiguration::defaultHostName();
  configuration.advertiseAddress = NetworkInterface::primaryIPv4Address().value_or("127.0.0.1");
  configuration.enableMdns = true;
  configuration.pairingWindowSeconds = kPairingWindow;
  return configuration;
}

// Runs the host until SIGINT or SIGTERM; returns the exit status.
asio::awaitable<int> serve(std::shared_ptr<HostRuntime> runtime, asio::signal_set* signals) {
  HostRuntimeSnapshot snapshot;
  try {
    snapshot = co_await runtime->start();
  } catch (...) {
    refuseToStart(errorDescription(std::current_exception()));
    co_return 1;
  }
  display("Host " + snapshot.hostID + " listening on TCP port " + std::to_string(snapshot.tcpPort) + " and UDP port " +
          std::to_string(snapshot.udpPort) + ".");
  showPairingCode(snapshot);

  for (;;) {
    int signal = co_await signals->async_wait(asio::use_awaitable);
    if (signal != SIGHUP) {
      // Stopping waits for no image: the decoders end now, and none start.
      ImageDecoderProcess::endAll();
      break;
    }
    try {
      snapshot = co_await runtime->refreshPairingWindow();
      showPairingCode(snapshot);
    } catch (...) {
      printDiagnostic(LogSeverity::error, "No new pairing code: " + errorDescription(std::current_exception()));
    }
  }
  co_await runtime->stopGracefully(kStopTimeout);
  co_return 0;
}

int run(const char* programName, const std::vector<std::string>& arguments) {
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    std::fputs(kHeadlessHostUsage, stdout);  // asked for: output, not a diagnostic
    return 0;
  }
  HeadlessHostOptions options;
  try {
    options = parseHeadlessHostOptions(processEnvironmentVariable, arguments);
  } catch (const LaunchOptionError& error) {
    std::string usage = kHeadlessHostUsage;
    usage.pop_back();  // the line feed that printLine adds
    printDiagnostic(LogSeverity::error, error.what() + ("\n" + usage));
    return 2;
  }
  // Before anything reads them: the state folder holds the host's key and the
  // phones it trusts, the settings folder telemetry's settings and deployment.
  // Our own is set to 0700 and taken; one of another user, one below a folder
  // another user could change, or one that holds a file of another user or a
  // file of ours that others could write or reach under another name is
  // refused. The settings folder is left unmade when it is missing (this host
  // may never write it), but what lies above it is checked all the same: no
  // one else can make it later. A deployment file that is not one to trust
  // stops the launch too. Every problem found is named, a line each, so that
  // one launch tells the user all there is to mend.
  FileProblems problems;
  HostStateFolder::check(options.stateDirectory, problems);
  SettingsFolder::check(UserDefaults::defaultFolder(), problems);
  if (const std::optional<FileProblem>& refusal = TelemetryDeployment::current().refusal) problems.add(*refusal);
  for (const std::string& line : problems.lines()) refuseToStart(line);
  if (!problems.empty()) return 1;
  try {
    HostStateFolder::make(options.stateDirectory);
    SettingsFolder::openIfPresent(UserDefaults::defaultFolder());
  } catch (const PrivateFileError& error) {
    refuseToStart(error.what());
    return 1;
  }

  asio::io_context io(1);
  // What can still refuse the launch, the phones the host trusts and its key,
  // is read before anything is changed: the services replace an earlier run's
  // event recording, and analytics removes what it stored.
  try {
    HostRuntime::readStoredState(io.get_executor(), options.stateDirectory);
  } catch (...) {
    refuseToStart(errorDescription(std::current_exception()));
    return 1;
  }

  QtMessageRoute qtMessages;
  // Before anything starts, so that a signal during start-up is not lost.
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  // Before the services, which may need it.
  std::unique_ptr<QCoreApplication> application = makeGuiApplication(programName);
  HostPlatformServices services = MacPlatformServicesFactory::make(options.dryRun, options.recordEventsPath);
  // Standard error is this host's log, so the diagnostics are shown as well as recorded.
  services.diagnostics = [record = std::move(services.diagnostics)](const std::string& line) {
    record(line);
    printLine(LogCategory::runtime, LogSeverity::info, ConsoleStream::error, line);
  };
  if (options.dryRun)
    printDiagnostic(LogSeverity::info, "Dry run: input, media, browser and system commands are only logged.");
  std::shared_ptr<HostRuntime> runtime;
  try {
    runtime = HostRuntime::create(io.get_executor(), configurationFrom(options), std::move(services),
                                  kAppCatalogPollInterval, headlessTelemetry());
  } catch (...) {
    printDiagnostic(LogSeverity::error,
                    "The host could not open its state directory: " + errorDescription(std::current_exception()));
    return 1;
  }

  int status = 1;
  asio::co_spawn(io, serve(std::move(runtime), &signals), [&](std::exception_ptr failure, int result) {
    if (failure) printDiagnostic(LogSeverity::error, "The host failed: " + errorDescription(failure));
    status = failure ? 1 : result;
  });
  std::thread core([&] {
    nameThisThread("vemora-core");
    // Returns once the stopped runtime's last tasks have ended; until then the GUI
    // thread keeps serving them. Queued, so that it also ends a loop not yet started.
    io.run();
    QMetaObject::invokeMethod(
        application.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  application->exec();
  core.join();
  return status;
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) { return vemora::run(argv[0], std::vector<std::string>(argv + 1, argv + argc)); }
