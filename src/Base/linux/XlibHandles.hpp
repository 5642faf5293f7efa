#pragma once

// Xlib's macros (Bool, Status, None) break Qt's headers: include this after them.
#include <X11/Xlib.h>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora {

// A connection of our own to an X server, closed with it.
using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;
// Memory Xlib hands out (property data, keysym tables), freed with XFree.
template <class T>
using XFreeOwner = UniqueHandle<T, XFree>;

// Whether the X display `name` (the DISPLAY variable's when null) accepts a
// connection. Qt ends the process when it cannot connect to its display, so a
// program that is about to start Qt's GUI tries the display first.
inline bool xDisplayOpens(const char* name) { return DisplayOwner(XOpenDisplay(name)) != nullptr; }

}  // namespace vemora
