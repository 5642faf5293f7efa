#pragma once

#include <QCoreApplication>
#include <memory>

namespace vemora {

// The Qt application object of the host's main thread, which becomes the GUI
// thread: a QGuiApplication on the X display that DISPLAY names (always the xcb
// platform: the desktop services need the real X clipboard and windows), or, when
// there is none or it cannot be opened, a QCoreApplication, so that the host still
// runs without a desktop. Says in a diagnostic line which it is.
std::unique_ptr<QCoreApplication> makeGuiApplication(const char* programName);

}  // namespace vemora
