#pragma once

#include <stdexcept>

namespace vemora {

// A call for the GUI thread that Qt dropped unrun: no application object, its event
// loop or the context object is gone. The awaiting coroutine gets this error rather
// than waiting for a thread that will never run the call.
class MainActorUnavailable : public std::runtime_error {
 public:
  MainActorUnavailable()
      : std::runtime_error(
            "The GUI thread did not run the call: the application object, its event loop or the context object is "
            "gone.") {}
};

}  // namespace vemora
