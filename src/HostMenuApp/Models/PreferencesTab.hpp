#pragma once

namespace vemora {

// The tabs of the settings window, in their order.
enum class PreferencesTab {
  general,
  network,
  permissions,
};

}  // namespace vemora
