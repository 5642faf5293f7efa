#pragma once

#include <vector>

#include "MacHostPlatform/Browser/MacBrowserProvider.hpp"

namespace vemora {

// The browsers supported on this desktop, identified by their desktop entries.
std::vector<MacBrowserProvider> linuxBrowserProviders();

}  // namespace vemora
