#pragma once

// Xlib's macros (Bool, Status, None) break Qt's headers: include this after them.
#include <X11/Xlib.h>

namespace vemora {

// Whether `display` takes synthetic input: the XTEST extension, through which
// every event of ours is posted.
bool hasXTestExtension(Display* display);

// Whether this process may drive the desktop's pointer and keyboard: the display
// DISPLAY names opens and takes synthetic input. X11 knows no per-application
// grant, so this is all there is to check. Opens and closes a connection of its
// own, so a display that comes or goes is seen at the next call.
bool xDisplayTakesSyntheticInput();

}  // namespace vemora
