#pragma once

#include <QColor>
#include <QPalette>
#include <string>
#include <string_view>

#include "HostMenuApp/Views/Symbols.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"

namespace vemora {

// What the device rows and the details sheet show of a phone's own reports.

// The reported system, trimmed of white space and line breaks; "not available"
// when nothing is left.
std::string deviceSystemVersion(const HostTrustedDevice& device);
// The reported app version, by the same rule.
std::string deviceAppVersion(const HostTrustedDevice& device);

// A tablet for a platform naming "ipad", a laptop for one naming "mac", else a
// phone (letter case ignored; the tablet test comes first).
Symbol deviceSymbol(std::string_view platform);

// The selection colour for a selected row; otherwise the palette's alternating
// row colours by `index`, continuing across the section header.
QColor pairedDeviceRowBackgroundColor(const QPalette& palette, int index, bool isSelected);

}  // namespace vemora
