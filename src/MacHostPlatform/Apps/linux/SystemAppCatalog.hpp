#pragma once

#include <memory>

#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

namespace vemora {

// The app catalog of this desktop: the user's favourites, the X11 windows and
// installed entries, launching through GIO and icons through Qt, with its own
// platform thread for the X11 and GIO work. Constructs without a display.
std::shared_ptr<MacAppCatalogService> makeSystemAppCatalogService(std::shared_ptr<EventRecorder> recorder);

}  // namespace vemora
