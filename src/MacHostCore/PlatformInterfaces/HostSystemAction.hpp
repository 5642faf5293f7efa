/*
 * Power, session and desktop actions that the system command service performs.
 */
#pragma once

namespace vemora {

enum class HostSystemAction { shutdown, restart, sleep, logout, lock, showDesktop };

}  // namespace vemora
