#pragma once

#include <X11/XKBlib.h>

#include "Base/Support/UniqueHandle.hpp"
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

inline void freeKeyboardMap(XkbDescPtr map) { XkbFreeKeyboard(map, XkbAllComponentsMask, True); }
// A copy of the keyboard's XKB description, as XkbGetMap hands it out.
using KeyboardMapOwner = UniqueHandle<XkbDescRec, freeKeyboardMap>;

}  // namespace vemora
