#pragma once

#include <X11/Xlib.h>

#include "MacHostCore/Support/UniqueHandle.hpp"

namespace vemora {

using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;
// Memory Xlib hands out (property data, keysym tables), freed with XFree.
template <class T>
using XFreeOwner = UniqueHandle<T, XFree>;

}  // namespace vemora
