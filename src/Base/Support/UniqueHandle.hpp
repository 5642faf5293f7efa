#pragma once

#include <memory>

namespace vemora {

// Frees a C library's handle with that library's own function.
template <auto Free>
struct HandleDeleter {
  template <class Handle>
  void operator()(Handle* handle) const {
    Free(handle);
  }
};

// The owner of one C handle (OpenSSL, Avahi, X11, GLib, PulseAudio), so that no
// error path leaks a key, a context or a connection. One alias per handle type:
//   using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;
template <class Handle, auto Free>
using UniqueHandle = std::unique_ptr<Handle, HandleDeleter<Free>>;

}  // namespace vemora
