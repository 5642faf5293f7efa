#pragma once

#include <stdexcept>
#include <string>

namespace vemora {

// A launch GIO refused or failed; its text is GIO's own message, passed on as the
// system's error.
class GioLaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts the application of a desktop file as the desktop's menus would: GIO
// parses its Exec line into arguments and runs the program directly (or activates
// it over D-Bus when the entry asks for that); no shell is involved. Returns once
// the process is started; throws GioLaunchError. The program gets the desktop's
// environment, without the variables this process set for itself alone. Call from the thread that does the
// catalog's GIO work.
void launchDesktopEntry(const std::string& desktopFilePath);

}  // namespace vemora
