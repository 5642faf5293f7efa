#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace vemora {

class HostServicesFactory;

using HostServicesFactoryMaker = std::function<std::shared_ptr<HostServicesFactory>(asio::any_io_executor)>;

// Runs the tray application until it quits; returns the process's exit status.
//
// First of all, `--help` prints the usage and returns 0, and an argument that
// is neither an option of the application's nor one of Qt's is refused in a
// line followed by the usage, with 2 (AppRuntimeOptions).
//
// One application runs per settings folder: a launch that finds another one
// running there asks it to bring its main window forward and returns 0, or, when
// that one does not answer, says so in one line and returns 1. The first keeps
// the folder's lock until everything below has ended.
//
// The main thread runs the Qt event loop on the X display (the GUI thread); the
// host's io_context runs on a thread of its own, with the services factory that
// `makeFactory` builds on it. SIGINT, SIGTERM and SIGHUP ask the application to
// quit, which stops the host in order. At the end the application's windows and
// models go first, then the host controller ends its operations and its runtime,
// then the Qt application, and the core's thread last, once the work left on it
// has run out. Without an X display it says so and returns 1.
int runVemoraHostMenuApp(const char* programName, const HostServicesFactoryMaker& makeFactory);

}  // namespace vemora
