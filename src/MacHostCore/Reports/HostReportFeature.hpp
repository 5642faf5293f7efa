/*
 * Groups reported operations by the area of the host they control.
 */
#pragma once

namespace vemora {

enum class HostReportFeature { media, browser, appLauncher };

}  // namespace vemora
