/*
 * Turns what a paired phone reports about itself into display text, and picks the row symbol and
 * row colour. Both version texts go through one trimming helper that falls back to the localized
 * "not available" text. None of these functions keeps any state between calls.
 */
#include "HostMenuApp/Views/DeviceTexts.hpp"

#include <QString>
#include <array>

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {
namespace {

// Qt's white space includes the Unicode spaces and line separators a phone may send.
std::string reportedOrNotAvailable(const std::string& reported) {
  // QString trimming is used so that a report of only spaces or line breaks, such as " \n",
  // becomes empty and falls back.
  std::string text = QString::fromStdString(reported).trimmed().toStdString();
  return text.empty() ? L10n::string("common_not_available") : text;
}

}  // namespace

std::string deviceSystemVersion(const HostTrustedDevice& device) {
  return reportedOrNotAvailable(device.clientPlatform);
}

std::string deviceAppVersion(const HostTrustedDevice& device) { return reportedOrNotAvailable(device.clientVersion); }

// The platform text is lower-cased first, so "iPadOS" and "MacBook" match. Because the tablet test
// runs first, a text containing both words gets the tablet. Empty or unknown text gets the phone.
Symbol deviceSymbol(std::string_view platform) {
  const QString lowered = QString::fromUtf8(platform.data(), static_cast<qsizetype>(platform.size())).toLower();
  if (lowered.contains(QLatin1StringView("ipad"))) return Symbol::ipad;
  if (lowered.contains(QLatin1StringView("mac"))) return Symbol::laptopcomputer;
  return Symbol::iphone;
}

QColor pairedDeviceRowBackgroundColor(const QPalette& palette, int index, bool isSelected) {
  if (isSelected) return palette.color(QPalette::Highlight);
  const std::array<QColor, 2> alternating{palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)};
  // Rows that are not selected alternate by index modulo 2: index 0 gets Base, 1 gets
  // AlternateBase, 2 gets Base again.
  return alternating[static_cast<std::size_t>(index) % alternating.size()];
}

}  // namespace vemora
