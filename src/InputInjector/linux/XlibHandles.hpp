#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "MacHostCore/Support/UniqueHandle.hpp"

namespace vemora {

using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;
// Memory Xlib hands out (property data, keysym tables), freed with XFree.
template <class T>
using XFreeOwner = UniqueHandle<T, XFree>;

inline void freeKeyboardMap(XkbDescPtr map) { XkbFreeKeyboard(map, XkbAllComponentsMask, True); }
// A copy of the keyboard's XKB description, as XkbGetMap hands it out.
using KeyboardMapOwner = UniqueHandle<XkbDescRec, freeKeyboardMap>;

}  // namespace vemora
